/*
 * Answers the file calls on one connection. file_attributes runs lstat on the path and replies
 * with an attributes record. read_file opens the file and replies, then a spawned send_content
 * coroutine reads it in 64 KiB blocks and sends 8192-byte items as the out stream's credit allows.
 * write_file registers an in-stream whose items go to a shared FileWriter, replies, and then
 * opens, locks and empties the file; each item is decoded, written and hashed, and the stream's
 * end sends the base64 SHA-1 digest, or a failure, as the last item of the completion stream.
 */
#include "vendrel/limit_server/fs_calls.hpp"

#include "vendrel/limit_server/messages.hpp"
#include "vendrel/limit_server/unique_fd.hpp"
#include "common/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace bench::vendrel::limit {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

std::string attributes(const struct stat& status, bool hidden)
{
    // The file type bits. The keys below are appended in ascending order, as in every value this
    // server writes, so a new key must go at its place in that order.
    const auto type = status.st_mode & S_IFMT;
    std::string text = R"({"caseSensitivity":true)";
    if (type == S_IFDIR)
        text += R"(,"isDirectory":true)";
    if (hidden)
        text += R"(,"isHidden":true)";
    // Read-only only when owner, group and other all lack a write bit: mode 0444 is read-only,
    // 0644 is not.
    if ((status.st_mode & 0222) == 0)
        text += R"(,"isReadonly":true)";
    // Anything that is not a file, directory or link, such as a FIFO, socket or device, counts as
    // special.
    if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
        text += R"(,"isSpecial":true)";
    if (type == S_IFLNK)
        text += R"(,"isSymlink":true)";
    const auto& modified = status.st_mtim;
    // Milliseconds since the epoch, truncated: tv_sec 1 with tv_nsec 500000000 gives 1500. Times
    // before the epoch give 0.
    const std::uint64_t millis =
        modified.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
    text += R"(,"lastModified":)" + std::to_string(millis);
    text += R"(,"length":)" + std::to_string(status.st_size) + "}";
    return text;
}

bool is_hidden(const std::string& path)
{
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole string is the
    // name. "/a/.b" gives ".b", which is hidden; "/" gives an empty name, which is not.
    const auto name = path.substr(path.rfind('/') + 1);
    return name.starts_with('.');
}

// Reads the file 64 KiB at a time, one system call for eight items.
asio::awaitable<void> send_content(std::shared_ptr<OutStream> stream, UniqueFd file)
{
    std::array<unsigned char, 8 * item_size> buffer;
    for (;;) {
        const auto got = ::read(file.get(), buffer.data(), buffer.size());
        // A read error ends the stream with a failure item after any items already sent. errno is
        // saved before the awaits, which may change it.
        if (got < 0) {
            const int error = errno;
            co_await send_last_item(stream, io_failure(error, ""));
            co_return;
        }
        // Slices each block into items: a read of 20000 bytes goes out as 8192, 8192 and 3616.
        // Each item waits for its own credit and for room in the connection's queue.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += item_size) {
            const bool open = co_await stream->ready();
            // The peer closed the stream, so reading stops; the descriptor closes when the
            // coroutine ends.
            if (!open)
                co_return;
            const std::span<const unsigned char> bytes(buffer.data() + at, std::min<std::size_t>(item_size, got - at));
            auto item = stream->item();
            item.json(R"({"type":"success","value":")").base64(bytes).json(R"("})");
            stream->send(std::move(item));
        }
        // A read of 0 is end of file. The inner loop sent nothing, and the stream ends normally,
        // which spends one more credit.
        if (got == 0) {
            co_await end_stream(std::move(stream));
            co_return;
        }
    }
}

// Incremental SHA-1 through OpenSSL's EVP interface; the deleter frees the context.
class Sha1 {
public:
    Sha1() : context_(EVP_MD_CTX_new())
    {
        // Throws when the context cannot be allocated or the digest cannot be set up, so a
        // constructed object is ready to take bytes.
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1)
            throw std::runtime_error("SHA-1 is unavailable");
    }

    void add(const char* bytes, std::size_t size) { EVP_DigestUpdate(context_.get(), bytes, size); }

    // Finishes the digest, so call it once, after the last add. SHA-1 gives 20 bytes, which is 28
    // characters in base64.
    std::string base64_digest()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned size = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
        return base64_encode({digest.data(), size});
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Maps openMode to open flags. The mode may be a bare string or an object whose only key is the
// name. Existing opens without O_CREAT, so a missing file fails with ENOENT. New adds O_EXCL, so
// an existing file fails with EEXIST, which is reported as FileAlreadyExists.
int creation_flags(const json::value& mode)
{
    std::string_view name;
    if (mode.is_string())
        name = mode.get_string();
    else if (mode.is_object() && mode.get_object().size() == 1)
        name = mode.get_object().begin()->key();
    if (name == "Create")
        return O_CREAT;
    if (name == "Existing")
        return 0;
    if (name == "New")
        return O_CREAT | O_EXCL;
    // Anything else is rejected, including another JSON type (which leaves the name empty) and an
    // object with two keys.
    throw std::invalid_argument("openMode: Create, Existing or New expected");
}

// One writeFile: the file, locked and emptied, takes the stream's bytes as they arrive and feeds
// them through SHA-1, which gives the digest of the new content without reading it again.
class FileWriter {
public:
    FileWriter(Connection& connection, std::string path, std::string content, std::shared_ptr<OutStream> completion)
        : connection_(connection), path_(std::move(path)), content_(std::move(content)),
          completion_(std::move(completion))
    {
    }

    // Opens read-write with the caller's flags. When the file is created, the umask reduces its
    // mode 0666.
    void open(int flags)
    {
        file_ = UniqueFd(::open(path_.c_str(), flags | O_RDWR | O_CLOEXEC, 0666));
        // flock without LOCK_NB waits for any other holder and blocks this connection's thread
        // meanwhile. Truncation comes only after the lock, so the content is emptied only once
        // this writer holds the file. Any failure goes to the completion stream, because the call
        // has already been answered.
        if (!file_ || ::flock(file_.get(), LOCK_EX) != 0 || ::ftruncate(file_.get(), 0) != 0) {
            const int error = errno;
            stop(error, os_error_text(error));
        }
    }

    // Items that arrive after stop or end are dropped. The decode buffers are members, so every
    // item reuses them.
    void take(std::string_view item)
    {
        if (done_)
            return;
        const std::size_t size = base64_decode(wire::string_contents(item, scratch_), decoded_);
        // write may take fewer bytes than asked, so the loop resumes at the offset until the whole
        // item is on disk.
        for (std::size_t written = 0; written < size;) {
            const auto put = ::write(file_.get(), decoded_.data() + written, size - written);
            if (put < 0) {
                const int error = errno;
                stop(error, "path: " + path_);
                return;
            }
            written += static_cast<std::size_t>(put);
        }
        // The digest takes an item only after all of it has been written, so the digest covers
        // exactly the bytes on disk.
        digest_.add(decoded_.data(), size);
    }

    // Handles the peer's end of the content stream. A failure ends the completion stream with a
    // record that names the path, not with the peer's own record. A normal end sends the digest as
    // a JSON string, then the end. Resetting file_ closes the descriptor, which releases the lock.
    void end(std::string_view error)
    {
        if (done_)
            return;
        done_ = true;
        file_ = UniqueFd();
        if (!error.empty())
            connection_.spawn(end_stream(completion_, failure_info("path: " + path_)));
        else
            connection_.spawn(send_last_item(completion_, success('"' + digest_.base64_digest() + '"')));
    }

private:
    // Stops reading the stream and reports the system error on the completion stream.
    void stop(int error, const std::string& context)
    {
        done_ = true;
        file_ = UniqueFd();
        // Tells the peer to stop sending content; items still arriving are dropped because done_
        // is set.
        connection_.close_in_stream(content_);
        connection_.spawn(send_last_item(completion_, io_failure(error, context)));
    }

    // Held by reference, not owned, so the connection must outlive the writer, which the in-stream
    // handlers keep alive.
    Connection& connection_;
    std::string path_;
    // The id of the content in-stream, needed to close it on failure.
    std::string content_;
    std::shared_ptr<OutStream> completion_;
    UniqueFd file_;
    Sha1 digest_;
    // Work buffers reused across items: scratch_ goes to string_contents, and decoded_ receives
    // the item's bytes.
    std::string scratch_;
    std::string decoded_;
    // Set by stop or end. After that, items and a second end are ignored, and nothing more is
    // sent.
    bool done_ = false;
};

} // namespace

void file_attributes(Connection& connection, const Call& call)
{
    // local_path throws for a malformed path, and at throws when the argument is missing.
    const auto path = local_path(call.args.at("path"));
    struct stat status {};
    // lstat describes a link itself, so a link is reported as isSymlink with its own size and
    // time.
    if (::lstat(path.c_str(), &status) != 0)
        connection.reply(call, io_failure(errno, "path: " + path));
    else
        connection.reply(call, success(attributes(status, is_hidden(path))));
}

void read_file(Connection& connection, const Call& call)
{
    const auto path = local_path(call.args.at("path"));
    // The out stream is opened before the file, so a failed open can still close it: the failure
    // becomes the call's reply and the stream ends empty.
    const auto stream = connection.open_out_stream(text_arg(call.args, "byteStream"), call.route);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        connection.reply(call, io_failure(errno, "path: " + path));
        connection.spawn(end_stream(stream));
        return;
    }
    // The reply goes out before any content. send_content then runs as its own coroutine and owns
    // the descriptor.
    connection.reply(call, success("{}"));
    connection.spawn(send_content(stream, std::move(file)));
}

void write_file(Connection& connection, const Call& call)
{
    const auto path = local_path(call.args.at("path"));
    const auto content = text_arg(call.args, "byteStream");
    // A non-null expectedHash is refused by throwing. A bad openMode and missing arguments throw
    // too, and all of these happen before any stream is registered.
    if (const auto* hash = call.args.if_contains("expectedHash"); hash && !hash->is_null())
        throw std::invalid_argument("the limit server does not check an expected hash");
    const int flags = creation_flags(call.args.at("openMode"));
    const auto completion = connection.open_out_stream(text_arg(call.args, "completion"), call.route);
    // Both handlers share the writer, so it lives as long as the in-stream keeps them.
    const auto writer = std::make_shared<FileWriter>(connection, path, content, completion);
    // The in-stream is registered before the reply, so items the peer sends after the reply are
    // taken.
    connection.open_in_stream(content, {call.route, [writer](std::string_view item) { writer->take(item); },
                                        [writer](std::string_view error) { writer->end(error); }});
    // Answered at once with "{}"; the outcome comes only on the completion stream.
    connection.reply(call, "{}");
    // Opened last so the reply does not wait on the lock. A failed open reports on the completion
    // stream and closes the content stream.
    writer->open(flags);
}

} // namespace bench::vendrel::limit
