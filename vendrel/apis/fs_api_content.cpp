#include "apis/fs_api.hpp"

#include "apis/fs_operations.hpp"
#include "apis/sha1.hpp"
#include "apis/unique_fd.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "util/blocking_pool.hpp"
#include "util/task.hpp"

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace vendrel::apis {
namespace {

namespace asio = boost::asio;
using std::filesystem::path;
using SharedFd = std::shared_ptr<UniqueFd>;
using Base64 = FsApi::Base64;
using Unit = FsApi::Unit;
using ReadStream = FsApi::ReadStream;
using WriteStream = FsApi::WriteStream;
template <class T>
using Operation = FsApi::Operation<T>;

constexpr std::size_t chunk_size = 8192;

const logging::Logger& log()
{
    static const logging::Logger logger = logging::logger("apis::fs_api");
    return logger;
}

std::string path_context(const path& local)
{
    return "path: " + local.native();
}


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

// Sends the file's content in chunks, each when the client has granted
// credit for it. A read error travels as one failure item, after which the
// stream ends normally.
asio::awaitable<void> send_file_content(SharedFd file, ReadStream& stream)
{
    // Owned by the jobs too: a read still running on the pool when this
    // task is stopped must not write into freed memory.
    auto buffer = std::make_shared<std::array<std::uint8_t, chunk_size>>();
    for (;;) {
        auto job = [file, buffer] { return read_some(file->get(), *buffer); };
        auto count = co_await util::run_blocking(std::move(job));
        if (!count) {
            FsResult<Base64> read_failure(io_error_with_context(count.error(), std::nullopt));
            co_await stream.send(std::move(read_failure));
            co_return;
        }
        if (*count == 0) {
            co_return;
        }
        FsResult<Base64> chunk(Base64(buffer->data(), *count));
        if (!co_await stream.send(std::move(chunk))) {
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
        const std::runtime_error error(logging::failure_text(failure));
        co_await stream.fail(error);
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

// The file a write works on: the target of a symbolic link at `local`
// (one level, relative to the link's directory), else `local` itself.
path write_target(const path& local)
{
    std::error_code error;
    path target = std::filesystem::read_symlink(local, error);
    if (error) {
        return local;
    }
    return target.is_absolute() ? target : local.parent_path() / target;
}

int write_open_flags(OpenMode mode)
{
    switch (mode) {
    case OpenMode::Create: return O_RDWR | O_CREAT;
    case OpenMode::Existing: return O_RDWR;
    case OpenMode::New: return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDWR;
}

IoResult<void> rewind(int fd)
{
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return last_os_error();
    }
    return {};
}

IoResult<Sha1Digest> digest_from_start(int fd)
{
    if (auto rewound = rewind(fd); !rewound) {
        return rewound.error();
    }
    return sha1_of_rest(fd);
}

// Opens and locks the file, checks the expected hash and empties it, all
// under the exclusive lock. Waiting for the lock holds a pool thread, never
// a runtime thread, so the holder's stream keeps flowing.
FsResult<SharedFd> prepare_write(const path& working, const std::optional<Base64>& expected_hash, OpenMode mode)
{
    struct stat status {};
    if (expected_hash && ::stat(working.c_str(), &status) != 0) {
        return IOError {IOError::Type::FileNotFound, "file not found", {}};
    }
    int fd = ::open(working.c_str(), write_open_flags(mode) | O_CLOEXEC, 0666);
    if (fd < 0) {
        return map_io_error(IoResult<void>(last_os_error())).error();
    }
    auto file = std::make_shared<UniqueFd>(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return map_io_error(IoResult<void>(last_os_error())).error();
        }
    }
    if (expected_hash) {
        auto digest = digest_from_start(fd);
        if (!digest) {
            return map_io_error(IoResult<void>(digest.error())).error();
        }
        auto expected = expected_hash->as_bytes();
        if (!std::equal(digest->begin(), digest->end(), expected.begin(), expected.end())) {
            return IOError {IOError::Type::FileHashMismatch, "File changed on disk", Base64(digest->data(), digest->size())};
        }
    }
    if (::ftruncate(fd, 0) != 0 || !rewind(fd)) {
        return io_error_with_context(last_os_error(), path_context(working));
    }
    return file;
}

// Writes every chunk of the stream at the file's position, then releases
// the stream. A stream that fails, or ends abnormally, throws: its content
// is incomplete.
asio::awaitable<IoResult<void>> receive_file_content(SharedFd file, WriteStream stream)
{
    for (;;) {
        auto item = co_await stream.recv();
        if (!item) {
            co_return IoResult<void>();
        }
        if (auto* failure = std::get_if<rpc::protocol::FailureInfo>(&*item)) {
            throw std::runtime_error(failure->request_error.value_or("the stream failed"));
        }
        auto chunk = std::make_shared<Base64>(std::get<Base64>(std::move(*item)));
        auto job = [file, chunk] { return write_all(file->get(), chunk->as_bytes()); };
        auto written = co_await util::run_blocking(std::move(job));
        if (!written) {
            co_return written;
        }
    }
}

// Final digest of the new content, then the explicit unlock, whose failure
// replaces the outcome.
FsResult<Base64> finish_write(const SharedFd& file, const path& working)
{
    auto digest = digest_from_start(file->get());
    FsResult<Base64> outcome = digest ? FsResult<Base64>(Base64(digest->data(), digest->size()))
                                      : FsResult<Base64>(io_error_with_context(digest.error(), path_context(working)));
    if (::flock(file->get(), LOCK_UN) != 0) {
        outcome = map_io_error(IoResult<void>(last_os_error())).error();
    }
    file->reset();
    return outcome;
}

asio::awaitable<FsResult<Base64>> write_into(path local, WriteStream stream, std::optional<Base64> expected_hash,
                                             OpenMode mode)
{
    auto resolve = [local] { return write_target(local); };
    path working = co_await util::run_blocking(std::move(resolve));
    auto prepare = [working, expected_hash, mode] { return prepare_write(working, expected_hash, mode); };
    auto prepared = co_await util::run_blocking(std::move(prepare));
    if (prepared.has_error()) {
        co_return FsResult<Base64>(prepared.error());
    }
    SharedFd file = *prepared;
    std::exception_ptr failure;
    IoResult<void> received;
    try {
        received = co_await receive_file_content(file, std::move(stream));
    } catch (...) {
        failure = logging::with_context(std::current_exception(), path_context(working));
    }
    if (failure || !received) {
        // Closing the file releases the lock for the next writer.
        auto close = [file] { file->reset(); };
        co_await util::run_blocking(std::move(close));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!received) {
        co_return FsResult<Base64>(io_error_with_context(received.error(), path_context(working)));
    }
    auto finish = [file, working] { return finish_write(file, working); };
    co_return co_await util::run_blocking(std::move(finish));
}

asio::awaitable<FsResult<Unit>> create_into(path local, std::optional<WriteStream> stream)
{
    auto create = [local]() -> IoResult<SharedFd> {
        int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            return last_os_error();
        }
        return std::make_shared<UniqueFd>(fd);
    };
    auto opened = co_await util::run_blocking(std::move(create));
    if (!opened) {
        co_return FsResult<Unit>(io_error_with_context(opened.error(), path_context(local)));
    }
    SharedFd file = *opened;
    std::exception_ptr failure;
    IoResult<void> received;
    try {
        if (stream) {
            received = co_await receive_file_content(file, std::move(*stream));
        }
    } catch (...) {
        failure = logging::with_context(std::current_exception(), path_context(local));
    }
    auto close = [file] { file->reset(); };
    co_await util::run_blocking(std::move(close));
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return map_io_error(std::move(received), path_context(local));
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
        const std::runtime_error error(logging::failure_text(failure));
        co_await completion.fail(error);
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
    log()->trace("FsApi#read_file({})", path.to_local_path().native());
    co_return co_await open_and_stream<Unit>(std::move(path), std::move(stream), false,
                                                  [](const OpenedForReading&, const std::filesystem::path&) { return Unit {}; });
}

FsApi::Operation<FsResult<FileAttributes>> FsApi::read_file_with_attributes(ProtocolPath path, ReadStream stream)
{
    log()->trace("FsApi#read_file_with_attributes({})", path.to_local_path().native());
    co_return co_await open_and_stream<FileAttributes>(
        std::move(path), std::move(stream), true, [](const OpenedForReading& opened, const std::filesystem::path& local) {
            return FileAttributes::from_metadata(opened.status, is_hidden_name(local));
        });
}

FsApi::Operation<Unit> FsApi::write_file(ProtocolPath path, WriteStream stream, std::optional<Base64> expected_hash,
                                OpenMode mode, rpc::Sender<FsResult<Base64>> completion)
{
    auto local = path.to_local_path();
    log()->trace("FsApi#write_file {}, mode {}, expected hash: {}", local.native(), debug_text(mode),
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
    log()->trace("FsApi#create_file({})", local.native());
    auto executor = co_await asio::this_coro::executor;
    util::spawn(executor,
                report(std::move(completion), create_into(std::move(local), std::move(stream))));
    co_return Unit {};
}

} // namespace vendrel::apis
