#pragma once

#include "apis/fs_types.hpp"
#include "apis/io_result.hpp"
#include "apis/unique_fd.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>

// The blocking steps of writing a file's new content so that a write that does not end normally
// loses nothing: the content goes into a temporary file beside the target, which replaces the
// target in one rename only once the whole content has arrived.
namespace vendrel::apis {

using std::filesystem::path;
using SharedFd = std::shared_ptr<UniqueFd>;

// The file a write of `local` replaces: the end of the chain of symbolic links there, so that a
// link is written through and stays a link.
path write_target(const path& local);

// An existing file that a write replaces, open for reading and writing.
struct ReplacedFile {
    SharedFd file;
    struct stat status {};
};

// Opens the file at `target` as `mode` requires: none when it is missing (Create, New); the
// system's already-exists error when anything is there (New), its not-found error when nothing is
// (Existing). A FIFO, socket or device is refused.
IoResult<std::optional<ReplacedFile>> open_replaced(const path& target, OpenMode mode);

enum class LockAttempt {
    locked,
    busy,     // another writer holds the lock
    replaced, // the path names another file by now (a writer before renamed its content over it)
};

// Tries the exclusive lock that serialises writers, without waiting.
IoResult<LockAttempt> try_lock(const ReplacedFile& replaced, const path& target);

// Releases the lock explicitly and closes the file.
IoResult<void> unlock(const ReplacedFile& replaced);

// Where the new content goes until the write ends.
class StagedContent {
public:
    // A temporary file beside `target` (created 0600, then given the replaced file's mode and,
    // where the daemon may, its owner; a new file gets the mode any created file gets). Where a
    // rename would not keep what the target is to its users (it has other hard links, or its
    // directory takes no new file or lets only the file's owner replace it), the replaced file
    // itself, emptied.
    static IoResult<StagedContent> stage(const path& target, const ReplacedFile* replaced);

    StagedContent(StagedContent&& other) noexcept;
    StagedContent& operator=(StagedContent&&) = delete;
    // Removes a temporary file that was not committed.
    ~StagedContent();

    const SharedFd& file() const { return file_; }
    bool in_place() const { return temporary_.empty(); }

    // Makes the content durable and puts it in the target's place: over whatever is there, or
    // failing with the already-exists error when something is and `replace` is false.
    IoResult<void> commit(bool replace);

private:
    StagedContent(path target, path temporary, SharedFd file);

    path target_;
    path temporary_; // empty when writing in place, and once committed
    SharedFd file_;
};

} // namespace vendrel::apis
