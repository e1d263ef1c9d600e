/*
 * Tests ChunkWriter, which writes a stream of Base64 chunks to a shared file descriptor and can
 * feed the same bytes to an optional Sha1 digest. Each test builds a coroutine that drives the
 * writer through write, then finish or abandon, and runs it to its end with run on an io_context
 * of its own. The fixture supplies a fresh temporary file, and content reads that file back by
 * path. The tests check that the content is the concatenation of the chunks in order, that a chunk
 * reaches the file while the writer waits for the next, that a failed write is reported at finish
 * and then by every later write, and that abandoning leaves a prefix.
 */
#include "apis/chunk_writer.hpp"

#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vendrel::apis {
namespace {

namespace asio = boost::asio;
using rpc::protocol::Base64;

// Runs the task on a context of its own until it ends; the writer's jobs run on the blocking pool.
template <class T>
T run(asio::awaitable<T> task)
{
    asio::io_context context;
    // The guard stops context.run from returning while the task waits for a job on another pool
    // and has no handler queued here; the completion handler releases it.
    auto guard = asio::make_work_guard(context);
    std::optional<T> result;
    std::exception_ptr failure;
    // When the task throws, co_spawn still passes a default-constructed T, so result is always set
    // and the stored exception is rethrown before it is used.
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        result = std::move(value);
        guard.reset();
    });
    context.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

class ChunkWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "chunk-writer-XXXXXX").string();
        // mkstemp overwrites the XXXXXX in the pattern with the name it created, so the pattern
        // then holds the real path, and the file is open for reading and writing.
        const int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        path_ = pattern;
        file_ = std::make_shared<UniqueFd>(fd);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::vector<std::uint8_t> content() const
    {
        std::ifstream in(path_, std::ios::binary);
        // Reads through the path rather than the writer's descriptor, so the descriptor's offset
        // is not disturbed.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path path_;
    SharedFd file_;
};

// Chunks whose bytes tell where they belong: a chunk out of place changes the file and the digest.
std::vector<std::vector<std::uint8_t>> numbered_chunks(const std::vector<std::size_t>& sizes)
{
    std::vector<std::vector<std::uint8_t>> chunks;
    // The counter runs on across chunks, so each byte depends on its position in the whole stream
    // and not only within its chunk.
    std::uint32_t next = 0;
    for (const std::size_t size : sizes) {
        std::vector<std::uint8_t> chunk(size);
        for (auto& byte : chunk)
            byte = static_cast<std::uint8_t>(next++ * 2654435761u >> 24);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

TEST_F(ChunkWriterTest, WritesAndHashesEveryChunkInOrder)
{
    const std::size_t limit = ChunkWriter::queue_limit;
    // The sizes cover an empty stream, an empty chunk, the queue limit exactly and one beyond it,
    // many large chunks, and a mix.
    const std::vector<std::vector<std::size_t>> cases{
        {},
        {0},
        {1},
        {65535},
        {limit, 1, limit + 1},
        std::vector<std::size_t>(64, 65536),
        {8192, 3, 65536, 1, 0, 100000, 7, limit / 2, 65535},
    };
    // A null digest runs the same cases without hashing.
    for (const bool hashed : {true, false}) {
        for (const auto& sizes : cases) {
            SCOPED_TRACE(testing::Message() << sizes.size() << " chunks, hashed " << hashed);
            // The file is reused by every case, so it is emptied and the offset is rewound;
            // otherwise a shorter case would leave the tail of an earlier one.
            ASSERT_EQ(::ftruncate(file_->get(), 0), 0);
            ASSERT_EQ(::lseek(file_->get(), 0, SEEK_SET), 0);
            const auto chunks = numbered_chunks(sizes);
            auto digest = hashed ? std::make_shared<Sha1>() : nullptr;
            const auto finished = run([&]() -> asio::awaitable<IoResult<void>> {
                ChunkWriter writer(file_, digest);
                for (const auto& chunk : chunks) {
                    // Stops at the first refused chunk and returns its error, so finish runs only
                    // after every chunk was accepted.
                    if (auto queued = co_await writer.write(Base64(chunk)); !queued)
                        co_return queued;
                }
                co_return co_await writer.finish();
            }());
            ASSERT_TRUE(finished) << finished.error().message();
            std::vector<std::uint8_t> expected;
            for (const auto& chunk : chunks)
                expected.insert(expected.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(content(), expected);
            if (hashed) {
                Sha1 whole;
                whole.update(expected);
                // The digest matches a hash of the whole content only when the chunks were hashed
                // in order.
                EXPECT_EQ(digest->finish(), whole.finish());
            }
        }
    }
}

// A chunk is written while the stream waits for the next, not only when it ends.
TEST_F(ChunkWriterTest, AChunkIsWrittenWithoutWaitingForTheNext)
{
    const auto chunk = numbered_chunks({100}).front();
    const bool seen = run([&]() -> asio::awaitable<bool> {
        ChunkWriter writer(file_, std::make_shared<Sha1>());
        // finish is never called; the loop below polls the file every millisecond until the chunk
        // shows up or wait_bound passes.
        co_await writer.write(Base64(chunk));
        asio::steady_timer pause(co_await asio::this_coro::executor);
        const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
        while (content() != chunk && std::chrono::steady_clock::now() < deadline) {
            pause.expires_after(std::chrono::milliseconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return content() == chunk;
    }());
    EXPECT_TRUE(seen);
}

TEST_F(ChunkWriterTest, AFailedWriteIsReportedAndEndsTheWriting)
{
    // A read-only descriptor makes every write to it fail with EBADF.
    const SharedFd read_only = std::make_shared<UniqueFd>(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(read_only->get(), 0);
    const auto [finished, later] = run([&]() -> asio::awaitable<std::pair<IoResult<void>, IoResult<void>>> {
        ChunkWriter writer(read_only, std::make_shared<Sha1>());
        // The result of this write is not checked; the test requires the failure to surface at
        // finish.
        co_await writer.write(Base64(std::vector<std::uint8_t>(100, 1)));
        auto finished = co_await writer.finish();
        // A write after the failure gets the same error back.
        auto later = co_await writer.write(Base64(std::vector<std::uint8_t>(100, 2)));
        co_return std::pair(finished, later);
    }());
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().value(), EBADF);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), finished.error());
}

TEST_F(ChunkWriterTest, AbandoningLeavesAPrefixOfTheChunksWritten)
{
    // Forty 64 KiB chunks give abandon something to cut off; any length from none to all is
    // accepted, provided nothing is reordered or skipped.
    const auto chunks = numbered_chunks(std::vector<std::size_t>(40, 65536));
    run([&]() -> asio::awaitable<bool> {
        ChunkWriter writer(file_, std::make_shared<Sha1>());
        for (const auto& chunk : chunks)
            co_await writer.write(Base64(chunk));
        co_await writer.abandon();
        co_return true;
    }());
    const auto written = content();
    std::vector<std::uint8_t> expected;
    for (const auto& chunk : chunks)
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    ASSERT_LE(written.size(), expected.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
}

} // namespace
} // namespace vendrel::apis
