#include "apis/staged_write.hpp"

#include "apis/fs_operations.hpp"
#include "util/uid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vendrel::apis {
namespace {

constexpr int max_link_hops = 40;
// Of the target's name, the temporary file's name keeps this many bytes at most, so that the
// identifier and suffix still fit within the system's limit on names.
constexpr std::size_t kept_name_bytes = 100;
constexpr mode_t staged_mode = 0600;

path temporary_beside(const path& target)
{
    const std::string name = target.filename().native().substr(0, kept_name_bytes);
    return target.parent_path() / ("." + name + "." + std::string(util::UID::generate().as_str()) + ".tmp");
}

// Whether replacing the file by a rename keeps what it is to its users: not when it has other
// names (they would keep the old content), nor in a sticky directory where only the owners of
// the file and of the directory may replace it.
bool rename_keeps(const path& target, const ReplacedFile& replaced)
{
    if (replaced.status.st_nlink > 1) {
        return false;
    }
    struct stat directory {};
    if (::stat(target.parent_path().c_str(), &directory) != 0 || (directory.st_mode & S_ISVTX) == 0) {
        return true;
    }
    const uid_t self = ::geteuid();
    return self == 0 || self == replaced.status.st_uid || self == directory.st_uid;
}

// The replaced file's owner (where the daemon may give a file away) and mode.
IoResult<void> take_over_owner_and_mode(int fd, const struct stat& replaced)
{
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM) {
        return last_os_error();
    }
    if (::fchmod(fd, replaced.st_mode & 07777) != 0) {
        return last_os_error();
    }
    return {};
}

bool refuses_new_files(std::error_code error)
{
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::read_only_file_system;
}

} // namespace

path write_target(const path& local)
{
    path current = local;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        auto next = read_symlink_absolute(current);
        if (!next) {
            return current;
        }
        current = std::move(*next);
    }
    return current; // a loop of links: opening it reports the system's error
}

IoResult<std::optional<ReplacedFile>> open_replaced(const path& target, OpenMode mode)
{
    if (mode == OpenMode::New) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) == 0) {
            return std::make_error_code(std::errc::file_exists);
        }
        if (errno != ENOENT) {
            return last_os_error();
        }
        return std::nullopt;
    }
    auto file = open_unless_special(target, O_RDWR);
    if (!file && mode == OpenMode::Create && file.error() == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (!file) {
        return file.error();
    }
    ReplacedFile replaced {std::make_shared<UniqueFd>(std::move(*file)), {}};
    if (::fstat(replaced.file->get(), &replaced.status) != 0) {
        return last_os_error();
    }
    return replaced;
}

IoResult<LockAttempt> try_lock(const ReplacedFile& replaced, const path& target)
{
    const int fd = replaced.file->get();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) {
            return LockAttempt::busy;
        }
        return last_os_error();
    }
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0 || !is_same_file(now, replaced.status)) {
        ::flock(fd, LOCK_UN);
        return LockAttempt::replaced;
    }
    return LockAttempt::locked;
}

IoResult<void> unlock(const ReplacedFile& replaced)
{
    const bool unlocked = ::flock(replaced.file->get(), LOCK_UN) == 0;
    const std::error_code error = unlocked ? std::error_code() : last_os_error();
    replaced.file->reset();
    if (!unlocked) {
        return error;
    }
    return {};
}

StagedContent::StagedContent(path target, path temporary, SharedFd file)
    : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file))
{
}

StagedContent::StagedContent(StagedContent&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_))
{
}

StagedContent::~StagedContent()
{
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

IoResult<StagedContent> StagedContent::stage(const path& target, const ReplacedFile* replaced)
{
    auto in_place = [&]() -> IoResult<StagedContent> {
        const int fd = replaced->file->get();
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            return last_os_error();
        }
        return StagedContent(target, {}, replaced->file);
    };
    if (replaced && !rename_keeps(target, *replaced)) {
        return in_place();
    }
    path temporary = temporary_beside(target);
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          replaced ? staged_mode : new_file_mode);
    if (fd < 0) {
        const std::error_code error = last_os_error();
        // A directory that takes no new file, holding a file the daemon may write.
        if (replaced && refuses_new_files(error)) {
            return in_place();
        }
        return error;
    }
    StagedContent staged(target, std::move(temporary), std::make_shared<UniqueFd>(fd));
    if (replaced) {
        if (auto taken = take_over_owner_and_mode(fd, replaced->status); !taken) {
            return taken.error();
        }
    }
    return staged;
}

IoResult<void> StagedContent::commit(bool replace)
{
    if (::fsync(file_->get()) != 0) {
        return last_os_error();
    }
    if (in_place()) {
        return {};
    }
    if (!replace) {
        if (auto renamed = rename_no_replace(temporary_, target_); !renamed) {
            return renamed;
        }
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return last_os_error();
    }
    temporary_.clear();
    return {};
}

} // namespace vendrel::apis
