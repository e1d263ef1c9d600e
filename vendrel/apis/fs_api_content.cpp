#include "apis/fs_api.hpp"

#include "apis/chunk_writer.hpp"
#include "apis/fs_operations.hpp"
#include "apis/sha1.hpp"
#include "apis/staged_write.hpp"
#include "apis/unique_fd.hpp"
#include "logging/failure.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "util/blocking_pool.hpp"
#include "util/started_job.hpp"
#include "util/task.hpp"
#include "apis/fs_api_support.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vendrel::apis {
namespace {

namespace asio = boost::asio;
using std::filesystem::path;
using Base64 = FsApi::Base64;
using Unit = FsApi::Unit;
using ReadStream = FsApi::ReadStream;
using WriteStream = FsApi::WriteStream;
template <class T>
using Operation = FsApi::Operation<T>;

// The most one content item carries, and the most items one read takes: 1 MiB, as each read is a
// hand-off to a pool thread and back, and reads of a quarter of that left the connection waiting
// for them between its sends. A stream reads only what the client's credit lets it send, plus the
// one item that may wait for credit.
constexpr std::size_t chunk_size = 8192;
constexpr std::size_t chunks_per_read = 128;

// --- reading -------------------------------------------------------------

struct OpenedForReading {
    SharedFd file;
    struct stat status {};
};

IoResult<OpenedForReading> open_with_status(const path& local, bool with_status)
{
    auto file = open_content_for_reading(local);
    if (!file) {
        return file.error();
    }
    OpenedForReading opened {std::make_shared<UniqueFd>(std::move(*file)), {}};
    if (with_status && ::fstat(opened.file->get(), &opened.status) != 0) {
        return last_os_error();
    }
    return opened;
}

// Chunks read and written as their messages, on the pool thread that read them; those beyond the
// credit, which are to wait for it, stay bytes.
struct ReadChunks {
    std::vector<rpc::PulledData> written;
    std::uint64_t bytes = 0;
};

IoResult<ReadChunks> read_written(int fd, std::optional<std::uint64_t> offset, std::size_t count,
                                  std::size_t credited, const rpc::ItemWriter<FsResult<Base64>>& write)
{
    auto pieces = read_pieces(fd, offset, count, chunk_size);
    if (!pieces) {
        return pieces.error();
    }
    ReadChunks chunks;
    chunks.written.reserve(pieces->size());
    for (auto& bytes : *pieces) {
        chunks.bytes += bytes.size();
        FsResult<Base64> chunk(Base64(std::move(bytes)));
        const bool is_credited = chunks.written.size() < credited;
        chunks.written.push_back(is_credited ? write(std::move(chunk)) : write.held(std::move(chunk)));
    }
    return chunks;
}

// The reads of one stream's content that run ahead of its sending, on pool threads: up to two at
// once, each reading its own range of the file at its offset, so that one reads while the other
// writes its messages and the connection sends the chunks read before. A file that cannot be read
// at an offset is read at its descriptor's position, one read at a time. Every read takes only
// what the stream has room for beyond the chunks in hand and those being read, and their results
// come in the order of their ranges.
class ContentReads {
public:
    ContentReads(SharedFd file, const ReadStream& stream, asio::any_io_executor executor)
        : file_(std::move(file)), write_(stream.writer()), executor_(std::move(executor))
    {
        const auto position = ::lseek(file_->get(), 0, SEEK_CUR);
        if (position >= 0) {
            offset_ = static_cast<std::uint64_t>(position);
        }
    }

    bool idle() const { return running_.empty(); }

    // Starts reads within `room` (as ReadStream::room tells it) beyond the `in_hand` chunks taken
    // and not yet sent.
    void start_within(std::uint64_t room, std::size_t in_hand)
    {
        while (running_.size() < (offset_ ? max_running : 1) && room > in_hand + reading()) {
            const auto ahead = in_hand + reading();
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(room - ahead, chunks_per_read));
            // The room is the credit left plus the one chunk that may wait for it.
            const auto credited = std::min(count, static_cast<std::size_t>(room - 1 - ahead));
            start(count, credited);
        }
    }

    // The chunks of the first range, once read. A range read short ends the ranges after it: their
    // reads are dropped, and the next read starts where this one ended.
    asio::awaitable<IoResult<ReadChunks>> next()
    {
        auto read = std::move(running_.front());
        running_.pop_front();
        auto chunks = co_await read.job.result();
        if (chunks && chunks->bytes < read.count * chunk_size && offset_) {
            running_.clear();
            offset_ = read.offset + chunks->bytes;
        }
        co_return chunks;
    }

private:
    static constexpr std::size_t max_running = 2;

    struct Read {
        std::uint64_t offset;
        std::size_t count;
        util::StartedJob<IoResult<ReadChunks>> job;
    };

    // Each job owns the file: its descriptor stays open until a read still running when the
    // stream is over has ended.
    void start(std::size_t count, std::size_t credited)
    {
        const auto offset = offset_;
        auto job = util::StartedJob<IoResult<ReadChunks>>::start(
            executor_, [file = file_, offset, count, credited, write = write_] {
                return read_written(file->get(), offset, count, credited, write);
            });
        running_.push_back(Read {offset.value_or(0), count, std::move(job)});
        if (offset_) {
            *offset_ += count * chunk_size;
        }
    }

    // Chunks the running reads were asked for.
    std::size_t reading() const
    {
        std::size_t chunks = 0;
        for (const auto& read : running_) {
            chunks += read.count;
        }
        return chunks;
    }

    SharedFd file_;
    rpc::ItemWriter<FsResult<Base64>> write_;
    asio::any_io_executor executor_;
    std::optional<std::uint64_t> offset_; // where the next range starts, on a file read at offsets
    std::deque<Read> running_;
};

// Sends the file's content in chunks, read ahead within the stream's room. A read error travels as
// one failure item, after the chunks read before it, and the stream then ends normally.
asio::awaitable<void> send_file_content(SharedFd file, ReadStream& stream)
{
    ContentReads reads(std::move(file), stream, co_await asio::this_coro::executor);
    for (;;) {
        if (reads.idle()) {
            reads.start_within(co_await stream.room(), 0);
        }
        if (reads.idle()) {
            co_return; // the client closed the stream
        }
        auto chunks = co_await reads.next();
        if (!chunks) {
            FsResult<Base64> read_failure(io_error_with_context(chunks.error(), std::nullopt));
            co_await stream.send(std::move(read_failure));
            co_return;
        }
        if (chunks->written.empty()) {
            co_return;
        }
        reads.start_within(co_await stream.room(), chunks->written.size());
        // Each chunk goes when the client has granted credit for it.
        if (!co_await stream.send_all_written(std::move(chunks->written))) {
            co_return; // the client closed the stream
        }
    }
}

asio::awaitable<void> stream_file(SharedFd file, ReadStream stream, path local)
{
    std::exception_ptr failure;
    try {
        co_await send_file_content(std::move(file), stream);
    } catch (...) {
        failure = logging::with_context(std::current_exception(), local.native());
    }
    if (failure) {
        co_await stream.fail(failure);
    }
}

template <class T, class Answer>
Operation<FsResult<T>> open_and_stream(ProtocolPath path, ReadStream stream, bool with_status, Answer answer)
{
    auto local = path.to_local_path();
    auto job = [local, with_status] { return open_with_status(local, with_status); };
    auto opened = co_await util::run_blocking(std::move(job));
    if (!opened) {
        co_return FsResult<T>(io_error_with_context(opened.error(), path_context(local)));
    }
    T value = answer(*opened, local);
    auto executor = co_await asio::this_coro::executor;
    util::spawn(executor, stream_file(opened->file, std::move(stream), local));
    co_return FsResult<T>(std::move(value));
}

// --- writing -------------------------------------------------------------

constexpr auto first_lock_pause = std::chrono::milliseconds(5);
constexpr auto longest_lock_pause = std::chrono::milliseconds(100);

IoResult<Sha1Digest> digest_from_start(int fd)
{
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return last_os_error();
    }
    return sha1_of_rest(fd);
}

// Opens the file a write replaces, if any, as the mode asks; with an expected
// hash the file must exist.
FsResult<std::optional<ReplacedFile>> open_for_write(const path& target, bool hash_expected, OpenMode mode)
{
    struct stat status {};
    if (hash_expected && ::stat(target.c_str(), &status) != 0) {
        return IOError {IOError::Type::FileNotFound, "file not found", {}};
    }
    auto replaced = open_replaced(target, mode);
    if (!replaced) {
        return map_io_error(IoResult<void>(replaced.error())).error();
    }
    return std::move(*replaced);
}

// Opens and locks the file a write replaces. The exclusive lock serialises
// writers; waiting for it holds no thread, so that writers waiting behind
// another neither take the threads its stream needs nor, when many wait,
// every thread of the pool. A writer before may have renamed new content over
// the file meanwhile: then the file under the path is opened again.
asio::awaitable<FsResult<std::optional<ReplacedFile>>> open_locked(path target, bool hash_expected, OpenMode mode)
{
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        auto open = [target, hash_expected, mode] { return open_for_write(target, hash_expected, mode); };
        auto replaced = co_await util::run_blocking(std::move(open));
        if (replaced.has_error() || !*replaced) {
            co_return replaced;
        }
        auto wait = first_lock_pause;
        for (;;) {
            auto lock = [file = **replaced, target] { return try_lock(file, target); };
            auto attempt = co_await util::run_blocking(std::move(lock));
            if (!attempt) {
                co_return map_io_error(IoResult<void>(attempt.error())).error();
            }
            if (*attempt == LockAttempt::locked) {
                co_return replaced;
            }
            if (*attempt == LockAttempt::replaced) {
                break;
            }
            pause.expires_after(wait);
            co_await pause.async_wait(asio::use_awaitable);
            wait = std::min(wait * 2, longest_lock_pause);
        }
    }
}

// Under the lock: the expected hash is checked against the replaced file,
// then the place for the new content is made.
FsResult<StagedContent> check_and_stage(const path& target, const std::optional<ReplacedFile>& replaced,
                                        const std::optional<Base64>& expected_hash)
{
    if (expected_hash && !replaced) {
        return IOError {IOError::Type::FileNotFound, "file not found", {}};
    }
    if (expected_hash) {
        auto digest = digest_from_start(replaced->file->get());
        if (!digest) {
            return map_io_error(IoResult<void>(digest.error())).error();
        }
        auto expected = expected_hash->as_bytes();
        if (!std::equal(digest->begin(), digest->end(), expected.begin(), expected.end())) {
            return IOError {IOError::Type::FileHashMismatch, "File changed on disk", Base64(digest->data(), digest->size())};
        }
    }
    auto staged = StagedContent::stage(target, replaced ? &*replaced : nullptr);
    if (!staged) {
        return map_io_error(IoResult<void>(staged.error())).error();
    }
    return std::move(*staged);
}

// Writes every chunk of the stream at the file's position, then releases
// the stream; with a digest, feeds each chunk written through it, which gives
// the digest of the new content without reading it again. A stream that
// fails, or ends abnormally, throws: its content is incomplete.
asio::awaitable<IoResult<void>> receive_file_content(SharedFd file, WriteStream stream, std::shared_ptr<Sha1> digest)
{
    ChunkWriter writer(std::move(file), std::move(digest));
    for (;;) {
        auto item = co_await stream.recv();
        if (!item) {
            co_return co_await writer.finish();
        }
        if (auto* failure = std::get_if<rpc::protocol::FailureInfo>(&*item)) {
            co_await writer.abandon();
            throw logging::Failure(failure->request_error.value_or("the stream failed"));
        }
        auto queued = co_await writer.write(std::get<Base64>(std::move(*item)));
        if (!queued) {
            co_return queued;
        }
    }
}

// Receives the stream, if any, into the staged content. On any other end
// than the stream's normal one the staged content is dropped (its temporary
// file removed, the target left as it was) and the failure, with the path as
// its context, is returned or thrown.
asio::awaitable<FsResult<StagedContent>> receive_staged(StagedContent staged, std::optional<WriteStream> stream,
                                                        path target, std::shared_ptr<Sha1> digest = nullptr)
{
    std::exception_ptr failure;
    IoResult<void> received;
    try {
        if (stream) {
            received = co_await receive_file_content(staged.file(), std::move(*stream), std::move(digest));
        }
    } catch (...) {
        failure = logging::with_context(std::current_exception(), path_context(target));
    }
    if (!failure && received) {
        co_return std::move(staged);
    }
    auto discard = [dropped = std::move(staged)] {};
    co_await util::run_blocking(std::move(discard));
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return io_error_with_context(received.error(), path_context(target));
}

Base64 as_base64(const Sha1Digest& digest)
{
    return Base64(digest.data(), digest.size());
}

// Puts the new content in place and answers its digest, then releases the
// lock, whose failure replaces the outcome.
FsResult<Base64> commit_write(StagedContent& staged, Sha1& content_digest, const std::optional<ReplacedFile>& replaced,
                              OpenMode mode, const path& target)
{
    auto committed = staged.commit(mode != OpenMode::New);
    FsResult<Base64> outcome = committed ? FsResult<Base64>(as_base64(content_digest.finish()))
                                         : FsResult<Base64>(io_error_with_context(committed.error(), path_context(target)));
    if (replaced) {
        if (auto unlocked = unlock(*replaced); !unlocked) {
            outcome = map_io_error(std::move(unlocked)).error();
        }
    }
    return outcome;
}

asio::awaitable<FsResult<Base64>> write_into(path local, WriteStream stream, std::optional<Base64> expected_hash,
                                             OpenMode mode)
{
    auto resolve = [local] { return write_target(local); };
    path target = co_await util::run_blocking(std::move(resolve));
    auto replaced = co_await open_locked(target, expected_hash.has_value(), mode);
    if (replaced.has_error()) {
        co_return FsResult<Base64>(replaced.error());
    }
    auto stage = [target, replaced = *replaced, expected_hash] { return check_and_stage(target, replaced, expected_hash); };
    auto staged = co_await util::run_blocking(std::move(stage));
    if (staged.has_error()) {
        co_return FsResult<Base64>(staged.error());
    }
    auto digest = std::make_shared<Sha1>();
    auto received = co_await receive_staged(std::move(*staged), std::move(stream), target, digest);
    if (received.has_error()) {
        co_return FsResult<Base64>(received.error());
    }
    auto commit = [content = std::make_shared<StagedContent>(std::move(*received)), digest, replaced = *replaced, mode,
                   target] { return commit_write(*content, *digest, replaced, mode, target); };
    co_return co_await util::run_blocking(std::move(commit));
}

// Like a write in mode New, without a lock: nothing is there to lock.
asio::awaitable<FsResult<Unit>> create_into(path local, std::optional<WriteStream> stream)
{
    auto stage = [local] {
        auto replaced = open_replaced(local, OpenMode::New);
        if (!replaced) {
            return IoResult<StagedContent>(replaced.error());
        }
        return StagedContent::stage(local, nullptr);
    };
    auto staged = co_await util::run_blocking(std::move(stage));
    if (!staged) {
        co_return FsResult<Unit>(io_error_with_context(staged.error(), path_context(local)));
    }
    auto received = co_await receive_staged(std::move(*staged), std::move(stream), local);
    if (received.has_error()) {
        co_return FsResult<Unit>(received.error());
    }
    auto commit = [content = std::make_shared<StagedContent>(std::move(*received)), local] {
        return map_io_error(content->commit(false), path_context(local));
    };
    co_return co_await util::run_blocking(std::move(commit));
}

// Reports the worker's outcome as the completion's one item; a failure that
// is not a file-system error closes the completion stream with it instead.
template <class T>
asio::awaitable<void> report(rpc::Sender<FsResult<T>> completion, asio::awaitable<FsResult<T>> work)
{
    std::optional<FsResult<T>> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await completion.fail(failure);
        co_return;
    }
    co_await completion.send(std::move(*outcome));
}

std::string expected_hash_text(const std::optional<Base64>& hash)
{
    return hash ? "Some(" + hash->debug_text() + ")" : "None";
}

} // namespace

FsApi::Operation<FsResult<Unit>> FsApi::read_file(ProtocolPath path, ReadStream stream)
{
    fs_api_log()->trace("FsApi#read_file({})", path.to_local_path().native());
    co_return co_await open_and_stream<Unit>(std::move(path), std::move(stream), false,
                                                  [](const OpenedForReading&, const std::filesystem::path&) { return Unit {}; });
}

FsApi::Operation<FsResult<FileAttributes>> FsApi::read_file_with_attributes(ProtocolPath path, ReadStream stream)
{
    fs_api_log()->trace("FsApi#read_file_with_attributes({})", path.to_local_path().native());
    co_return co_await open_and_stream<FileAttributes>(
        std::move(path), std::move(stream), true, [](const OpenedForReading& opened, const std::filesystem::path& local) {
            return FileAttributes::from_metadata(opened.status, is_hidden_name(local));
        });
}

FsApi::Operation<Unit> FsApi::write_file(ProtocolPath path, WriteStream stream, std::optional<Base64> expected_hash,
                                OpenMode mode, rpc::Sender<FsResult<Base64>> completion)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#write_file {}, mode {}, expected hash: {}", local.native(), debug_text(mode),
                 expected_hash_text(expected_hash));
    auto executor = co_await asio::this_coro::executor;
    util::spawn(executor,
                report(std::move(completion),
                       write_into(std::move(local), std::move(stream), std::move(expected_hash), mode)));
    co_return Unit {};
}

FsApi::Operation<Unit> FsApi::create_file(ProtocolPath path, std::optional<WriteStream> stream,
                                 rpc::Sender<FsResult<Unit>> completion)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#create_file({})", local.native());
    auto executor = co_await asio::this_coro::executor;
    util::spawn(executor,
                report(std::move(completion), create_into(std::move(local), std::move(stream))));
    co_return Unit {};
}

} // namespace vendrel::apis
