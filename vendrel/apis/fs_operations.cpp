/*
 * Carries out blocking file and directory work on local paths with raw POSIX calls and hands each
 * failure back as the system's own error code. Small helpers in the anonymous namespace wrap stat,
 * open and mkdir into IoResult values, and the public functions chain them. Hashing, charset
 * detection and the copy target go through open_unless_special, so FIFOs, sockets and devices are
 * refused before any content is read or written. Copying and set_executable act on open
 * descriptors, so the file that was checked is the file that gets changed. Long copies take a stop
 * token and end with operation_canceled once it is requested.
 */
#include "apis/fs_operations.hpp"

#include "apis/protocol_path.hpp"
#include "apis/utf8.hpp"
#include "util/processor_share.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vendrel::apis {
namespace {

// Requested mode for directories made here; the process umask trims it, just as it trims
// new_file_mode for files.
constexpr mode_t new_directory_mode = 0777;

// Follows links, so a link to a directory reports as a directory and a dangling link fails with
// the system's no-such-file error.
IoResult<struct stat> stat_following(const path& local)
{
    struct stat status {};
    if (::stat(local.c_str(), &status) != 0) {
        return last_os_error();
    }
    return status;
}

// Reports the link itself rather than what it leads to, so delete_path and file_attributes never
// mistake a link for its target.
IoResult<struct stat> stat_not_following(const path& local)
{
    struct stat status {};
    if (::lstat(local.c_str(), &status) != 0) {
        return last_os_error();
    }
    return status;
}

IoResult<struct stat> stat_fd(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_os_error();
    }
    return status;
}

// O_CLOEXEC is always added so no descriptor opened here leaks into a child process; `mode` only
// matters when the flags include O_CREAT.
IoResult<UniqueFd> open_fd(const path& local, int flags, mode_t mode = new_file_mode)
{
    int fd = ::open(local.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        return last_os_error();
    }
    return UniqueFd(fd);
}

// A FIFO, socket or device: neither a regular file, a directory nor a link.
bool is_special(const struct stat& status)
{
    return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode);
}

bool is_directory_at(const path& local)
{
    auto status = stat_following(local);
    return status && S_ISDIR(status->st_mode);
}

// Copies the rest of `from` into `to`, in the kernel when it can, in pieces
// between which a stop is noticed, each on a turn of the processors.
IoResult<void> copy_content(int from, int to, const std::stop_token& stop)
{
    // 16 << 20 is 16 MiB, the most one copy_file_range call is asked to move, so a stop is checked
    // at least once per 16 MiB.
    constexpr std::size_t piece = 16 << 20;
    util::ProcessorTurns turns(stop);
    for (;;) {
        if (!turns.next()) {
            return std::make_error_code(std::errc::operation_canceled);
        }
        // Null offsets make the kernel use and advance both descriptors' positions, so if it
        // copies some pieces and then refuses, the loop below resumes exactly where it stopped.
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, piece, 0);
        if (copied == 0) {
            return {};
        }
        if (copied > 0) {
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors mean the kernel cannot copy between these two files, for example across
        // file systems, so they fall through to the plain read and write loop; any other error
        // ends the copy.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return last_os_error();
        }
        break;
    }
    // Each 64 KiB read is followed by one complete write before the next turn checks for a stop.
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        if (!turns.next()) {
            return std::make_error_code(std::errc::operation_canceled);
        }
        auto count = read_some(from, buffer);
        if (!count) {
            return count.error();
        }
        if (*count == 0) {
            return {};
        }
        if (auto written = write_all(to, {buffer.data(), *count}); !written) {
            return written;
        }
    }
}

// No flag here includes O_TRUNC: truncation waits until copy_file has confirmed the target is not
// the source.
int copy_target_flags(OpenMode mode)
{
    switch (mode) {
    case OpenMode::New: return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::Existing: return O_WRONLY;
    case OpenMode::Create: return O_WRONLY | O_CREAT;
    }
    return O_WRONLY;
}

// Opens the copy's target as the mode asks. New creates it exclusively, so a
// file that appears after the check is never overwritten; the target is not
// truncated before it is known to differ from the source. A FIFO, socket or
// device is refused, without waiting for a FIFO's reader.
IoResult<UniqueFd> open_copy_target(const path& target, OpenMode mode)
{
    return open_unless_special(target, copy_target_flags(mode));
}

IoResult<void> rename_replacing(const path& source, const path& target)
{
    if (::rename(source.c_str(), target.c_str()) != 0) {
        return last_os_error();
    }
    return {};
}

IoResult<FileInfo> directory_entry_info(int dir_fd, const path& directory, const dirent& entry, bool with_attributes)
{
    // d_type fills is_directory without a system call when the file system reports it; a link to a
    // directory has type DT_LNK and so is not a directory here.
    FileInfo info {utf8_lossy(entry.d_name), entry.d_type == DT_DIR, std::nullopt};
    if (entry.d_type != DT_UNKNOWN && !with_attributes) {
        return info;
    }
    struct stat status {};
    // Looked up relative to the open directory descriptor and without following links, so the
    // entry is found in the directory actually being listed.
    if (::fstatat(dir_fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return last_os_error();
    }
    info.is_directory = S_ISDIR(status.st_mode);
    if (with_attributes) {
        info.attributes = FileAttributes::from_metadata(status, is_hidden_name(directory / entry.d_name));
    }
    return info;
}

IoResult<void> create_one_directory(const path& local)
{
    if (::mkdir(local.c_str(), new_directory_mode) == 0) {
        return {};
    }
    return last_os_error();
}

} // namespace

IoResult<void> rename_no_replace(const path& source, const path& target)
{
    // RENAME_NOREPLACE makes the existence check and the rename one atomic step, so a target
    // created after check_target is still not overwritten.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    return last_os_error();
}

IoResult<void> check_target(const path& target, OpenMode mode)
{
    // Any stat failure, a dangling link or a permission error included, counts as absent; for New
    // the open or rename that follows then reports the real error.
    bool exists = stat_following(target).has_value();
    if (mode == OpenMode::New && exists) {
        return make_error_code(PlainIoError::AlreadyExists);
    }
    if (mode == OpenMode::Existing && !exists) {
        return make_error_code(PlainIoError::NotFound);
    }
    return {};
}

IoResult<void> delete_path(const path& local)
{
    const auto components = lexical_components(local.native());
    if (!components.empty() && components.back() == "..") {
        return make_error_code(PlainIoError::EndsInParent);
    }
    // Spelt without a trailing "/" or ".", the path names a link itself
    // rather than the directory it leads to.
    const path entry = lexical_path(local);
    // A missing entry is success, so deleting twice or racing another deletion is not an error.
    auto status = stat_not_following(entry);
    if (!status && status.error() == std::errc::no_such_file_or_directory) {
        return {};
    }
    if (!status) {
        return status.error();
    }
    if (S_ISDIR(status->st_mode)) {
        std::error_code error;
        // Reached only for a real directory, never a link to one, since lstat was used; remove_all
        // removes links inside the tree without following them.
        std::filesystem::remove_all(entry, error);
        if (error) {
            return error;
        }
        return {};
    }
    if (::unlink(entry.c_str()) != 0) {
        return last_os_error();
    }
    return {};
}

IoResult<Sha1Digest> file_hash(const path& local, const std::stop_token& stop)
{
    // Opened through open_unless_special, so the hash never waits on a FIFO or device that has no
    // end.
    auto file = open_content_for_reading(local);
    if (!file) {
        return file.error();
    }
    return sha1_of_rest(file->get(), stop);
}

IoResult<util::DetectedCharset> file_charset(const path& local, const std::stop_token& stop)
{
    auto file = open_content_for_reading(local);
    if (!file) {
        return file.error();
    }
    return util::detect_file_charset(file->get(), util::default_charset(), stop);
}

IoResult<void> copy_file(const path& source, const path& target, OpenMode mode, const std::stop_token& stop)
{
    // Gives NotFound or AlreadyExists before the source is opened; for New, O_EXCL in
    // open_copy_target still refuses a target created after this check.
    if (auto checked = check_target(target, mode); !checked) {
        return checked;
    }
    auto from = open_for_reading(source);
    if (!from) {
        return from.error();
    }
    // Taken from the open descriptor, so the regular-file check and the later mode copy both apply
    // to the file actually read.
    auto source_status = stat_fd(from->get());
    if (!source_status) {
        return source_status.error();
    }
    // A directory, FIFO or device source is refused here; opening it succeeded because O_NONBLOCK
    // keeps a FIFO open from waiting.
    if (!S_ISREG(source_status->st_mode)) {
        return make_error_code(PlainIoError::NotRegularFile);
    }
    auto to = open_copy_target(target, mode);
    if (!to) {
        return to.error();
    }
    auto target_status = stat_fd(to->get());
    if (!target_status) {
        return target_status.error();
    }
    // Truncating the target would destroy the source when both are one file.
    if (is_same_file(*source_status, *target_status)) {
        return make_error_code(PlainIoError::SameFile);
    }
    // Only now is the target emptied, so a copy onto a longer existing file leaves no stale tail.
    if (::ftruncate(to->get(), 0) != 0) {
        return last_os_error();
    }
    if (auto copied = copy_content(from->get(), to->get(), stop); !copied) {
        return copied;
    }
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits; the
    // umask does not apply to fchmod, so a 0755 source gives a 0755 copy.
    if (::fchmod(to->get(), source_status->st_mode & 07777) != 0) {
        return last_os_error();
    }
    return {};
}

IoResult<bool> same_file(const path& source, const path& target)
{
    // Both paths are opened and compared by the device and inode of their descriptors, so hard
    // links and different spellings of one file compare equal; a path that cannot be opened is an
    // error, not false.
    auto first = open_for_reading(source);
    if (!first) {
        return {boost::system::in_place_error, first.error()};
    }
    auto second = open_for_reading(target);
    if (!second) {
        return {boost::system::in_place_error, second.error()};
    }
    auto first_status = stat_fd(first->get());
    if (!first_status) {
        return {boost::system::in_place_error, first_status.error()};
    }
    auto second_status = stat_fd(second->get());
    if (!second_status) {
        return {boost::system::in_place_error, second_status.error()};
    }
    return is_same_file(*first_status, *second_status);
}

IoResult<void> move_file(const path& source, const path& target, OpenMode mode)
{
    // For New, a target that is the same file as the source, such as a second hard link, would
    // fail check_target, so it is renamed directly.
    if (mode == OpenMode::New && stat_following(target)) {
        auto same = same_file(target, source);
        if (!same) {
            return same.error();
        }
        // Another name of the same file: the rename leaves both in place.
        if (*same) {
            return rename_replacing(source, target);
        }
    }
    if (auto checked = check_target(target, mode); !checked) {
        return checked;
    }
    // New uses the atomic no-replace rename so a target appearing after check_target is not
    // overwritten; Existing and Create replace whatever is there.
    if (mode == OpenMode::New) {
        return rename_no_replace(source, target);
    }
    return rename_replacing(source, target);
}

IoResult<void> create_directory_all(const path& local)
{
    // Also ends the recursion for a relative path such as "a", whose parent is empty.
    if (local.empty()) {
        return {};
    }
    auto created = create_one_directory(local);
    // An existing directory, or one made meanwhile by another process, turns the mkdir failure
    // into success, while an existing file still fails.
    if (created || is_directory_at(local)) {
        return {};
    }
    // Only a missing ancestor is worth recursing on; permission and other errors return at once.
    if (created.error() != std::errc::no_such_file_or_directory) {
        return created;
    }
    path parent = local.parent_path();
    // The root is its own parent, so the recursion stops there with the original error.
    if (parent == local) {
        return created;
    }
    if (auto parents = create_directory_all(parent); !parents) {
        return parents;
    }
    // Retried once the ancestors exist: for /a/b/c with only /a present, the recursion creates
    // /a/b and this call then creates c.
    created = create_one_directory(local);
    if (created || is_directory_at(local)) {
        return {};
    }
    return created;
}

IoResult<void> set_executable(const path& local, bool executable)
{
    auto file = open_for_reading(local);
    if (!file) {
        return file.error();
    }
    auto status = stat_fd(file->get());
    if (!status) {
        return status.error();
    }
    mode_t bits = status->st_mode & 07777;
    // Executable adds 0111 to every class; not executable masks with 0666, which also drops
    // setuid, setgid and sticky, so 04755 becomes 0644 and 0644 made executable becomes 0755.
    bits = executable ? (bits | 0111) : (bits & 0666);
    // Through the descriptor, so the mode lands on the file whose bits were
    // read even if the path is replaced meanwhile.
    if (::fchmod(file->get(), bits) != 0) {
        return last_os_error();
    }
    return {};
}

IoResult<std::vector<FileInfo>> list_directory(const path& local, bool with_attributes)
{
    // O_DIRECTORY makes a path that is not a directory fail before any stream is built.
    auto dir_fd = open_fd(local, O_RDONLY | O_DIRECTORY);
    if (!dir_fd) {
        return dir_fd.error();
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd->get()), &::closedir);
    if (!dir) {
        return last_os_error();
    }
    // Released only after fdopendir succeeded, so on failure UniqueFd still closes it; the raw
    // value stays valid for fstatat while the stream lives.
    int fd = dir_fd->release(); // the directory stream closes it
    std::vector<FileInfo> entries;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return last_os_error();
            }
            return entries;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        auto info = directory_entry_info(fd, local, *entry, with_attributes);
        // An entry removed after it was listed is no longer part of the
        // directory; it does not fail the listing.
        if (!info && info.error() == std::errc::no_such_file_or_directory) {
            continue;
        }
        if (!info) {
            return info.error();
        }
        entries.push_back(std::move(*info));
    }
}

IoResult<FileAttributes> file_attributes(const path& local)
{
    // Not following links, so a link's attributes describe the link itself and is_symlink can be
    // set.
    auto status = stat_not_following(local);
    if (!status) {
        return status.error();
    }
    return FileAttributes::from_metadata(*status, is_hidden_name(local));
}

IoResult<path> read_symlink_absolute(const path& link)
{
    std::error_code error;
    path content = std::filesystem::read_symlink(link, error);
    if (error) {
        return error;
    }
    // A relative target is joined to the link's directory without resolving ".." or further links:
    // /a/l pointing to ../b gives /a/../b.
    if (content.is_absolute()) {
        return content;
    }
    return link.parent_path() / content;
}

IoResult<UniqueFd> open_for_reading(const path& local)
{
    return open_fd(local, O_RDONLY | O_NONBLOCK);
}

IoResult<UniqueFd> open_unless_special(const path& local, int flags)
{
    // Looked at before opening, since opening a device may act on it, and
    // again once open, since the path may have changed meanwhile.
    auto before = stat_following(local);
    // A failing stat does not stop the open, since a path that does not exist yet may be created
    // by O_CREAT in `flags`.
    if (before && is_special(*before)) {
        return make_error_code(PlainIoError::SpecialFile);
    }
    auto file = open_fd(local, flags | O_NONBLOCK);
    if (!file) {
        return file.error();
    }
    auto status = stat_fd(file->get());
    if (!status) {
        return status.error();
    }
    if (is_special(*status)) {
        return make_error_code(PlainIoError::SpecialFile);
    }
    return file;
}

IoResult<UniqueFd> open_content_for_reading(const path& local)
{
    return open_unless_special(local, O_RDONLY);
}

IoResult<std::vector<std::vector<std::uint8_t>>> read_pieces(int fd, std::optional<std::uint64_t> offset,
                                                             std::size_t count, std::size_t piece_size)
{
    // Each piece gets its own full-size buffer and iovec, so one vectored read fills them in
    // order.
    std::vector<std::vector<std::uint8_t>> pieces(count, std::vector<std::uint8_t>(piece_size));
    std::vector<iovec> places(count);
    for (std::size_t i = 0; i < count; ++i) {
        places[i] = {pieces[i].data(), piece_size};
    }
    ssize_t read = -1;
    const auto read_once = [&] {
        const auto places_count = static_cast<int>(count);
        return offset ? ::preadv(fd, places.data(), places_count, static_cast<off_t>(*offset))
                      : ::readv(fd, places.data(), places_count);
    };
    // Retried only on EINTR; a short read is returned as it is, not topped up.
    while ((read = read_once()) < 0) {
        if (errno != EINTR) {
            return last_os_error();
        }
    }
    const auto size = static_cast<std::size_t>(read);
    // Rounds up to whole pieces: with piece_size 4096, 9000 bytes give 3 pieces, the last cut to
    // 808; 8192 bytes give 2 full pieces; 0 bytes give none.
    pieces.resize((size + piece_size - 1) / piece_size);
    if (size % piece_size != 0) {
        pieces.back().resize(size % piece_size);
    }
    return pieces;
}

IoResult<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer)
{
    for (;;) {
        // One read per call, repeated only when interrupted; a short count goes back to the
        // caller, and zero means end of file.
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return last_os_error();
        }
    }
}

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        // A partial write advances the span and loops, so every byte is written unless an error
        // other than EINTR occurs.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return last_os_error();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

std::optional<path> home_dir()
{
    // A set, non-empty HOME wins; otherwise the password entry for the real user id decides.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return path(home);
    }
    long reported = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, and 512 bytes are used then.
    std::vector<char> buffer(reported > 0 ? static_cast<std::size_t>(reported) : 512);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An error and a missing entry both give no home directory.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
        return std::nullopt;
    }
    return path(entry.pw_dir);
}

IoResult<std::string> host_name()
{
    long reported = ::sysconf(_SC_HOST_NAME_MAX);
    // One byte beyond the reported maximum, zero-filled, so a name of full length still ends in a
    // zero; 256 bytes when no limit is reported.
    std::vector<char> buffer(reported > 0 ? static_cast<std::size_t>(reported) + 1 : 256, '\0');
    if (::gethostname(buffer.data(), buffer.size()) != 0) {
        return last_os_error();
    }
    // Cut at the first zero; if none is found, find gives npos and the whole buffer is kept.
    std::string_view name(buffer.data(), buffer.size());
    return std::string(name.substr(0, name.find('\0')));
}

} // namespace vendrel::apis
