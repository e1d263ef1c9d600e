#pragma once

#include "apis/fs_types.hpp"
#include "apis/io_result.hpp"
#include "apis/sha1.hpp"
#include "apis/unique_fd.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Blocking file and directory operations behind the file-system service.
// Each returns the system's error unchanged; the service adds the context.
namespace vendrel::apis {

using std::filesystem::path;

// Mode of files the daemon creates, before the umask.
inline constexpr mode_t new_file_mode = 0666;

// Whether two statuses describe the same file (not merely equal content).
inline bool is_same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// New: the target must not exist; Existing: it must exist; Create: anything.
IoResult<void> check_target(const path& target, OpenMode mode);

// Removes what the path names as its syntax spells it (a trailing "/" or
// "." changes nothing): a file, a link (never its target) or a whole tree.
// A missing path counts as already deleted; a path ending in ".." is
// refused, since it names no entry of its own.
IoResult<void> delete_path(const path& local);

// Long jobs below end with operation_canceled once `stop` is requested.
IoResult<Sha1Digest> file_hash(const path& local, const std::stop_token& stop = {});

IoResult<util::DetectedCharset> file_charset(const path& local, const std::stop_token& stop = {});

IoResult<void> copy_file(const path& source, const path& target, OpenMode mode, const std::stop_token& stop = {});

// Renames without replacing: a target that is there fails with the
// system's already-exists error.
IoResult<void> rename_no_replace(const path& source, const path& target);

IoResult<bool> same_file(const path& source, const path& target);

IoResult<void> move_file(const path& source, const path& target, OpenMode mode);

// Creates the directory and its missing ancestors; an existing directory is
// a success.
IoResult<void> create_directory_all(const path& local);

IoResult<void> set_executable(const path& local, bool executable);

IoResult<std::vector<FileInfo>> list_directory(const path& local, bool with_attributes);

IoResult<FileAttributes> file_attributes(const path& local);

// The link's target, made absolute against the link's directory.
IoResult<path> read_symlink_absolute(const path& link);

// Opens for reading without waiting for a FIFO's writer.
IoResult<UniqueFd> open_for_reading(const path& local);

// Opens with `flags`, never waiting for a FIFO's other end, and refuses a
// FIFO, socket or device (SpecialFile): reading or writing it might never
// end.
IoResult<UniqueFd> open_unless_special(const path& local, int flags);

// Opens a file whose content is to be read to its end.
IoResult<UniqueFd> open_content_for_reading(const path& local);

// Reads from the descriptor until the buffer is full or the end is reached.
IoResult<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

// Reads up to `count` pieces of `piece_size` bytes with one call, each into a buffer of its own, at
// `offset`, or at the descriptor's position without one: the pieces read, in order, the last one
// shorter when the read was; none at the end.
IoResult<std::vector<std::vector<std::uint8_t>>> read_pieces(int fd, std::optional<std::uint64_t> offset,
                                                             std::size_t count, std::size_t piece_size);

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);

std::optional<path> home_dir();

IoResult<std::string> host_name();

} // namespace vendrel::apis
