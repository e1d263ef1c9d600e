#include "apis/io_result.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace vendrel::apis {
namespace {

class PlainIoCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "io"; }

    std::string message(int value) const override
    {
        switch (static_cast<PlainIoError>(value)) {
        case PlainIoError::NotFound: return "entity not found";
        case PlainIoError::AlreadyExists: return "entity already exists";
        case PlainIoError::SameFile: return "source and target are the same file";
        case PlainIoError::NotRegularFile:
            return "the source path is neither a regular file nor a symlink to a regular file";
        case PlainIoError::Disposed: return "this TempDirs is already disposed";
        case PlainIoError::SpecialFile:
            return "not a regular file: FIFOs, sockets and devices are neither read nor written";
        case PlainIoError::EndsInParent: return "a path ending in \"..\" names no entry of its own to delete";
        }
        return "other error";
    }
};

const PlainIoCategory plain_io_category;

// Only the system's errors are numbered: an error of another category (this file's plain errors, a
// helper's own) is known by its description alone, whatever its value.
bool has_os_error_number(std::error_code error)
{
    return error.category() == std::system_category() || error.category() == std::generic_category();
}

} // namespace

std::error_code make_error_code(PlainIoError error)
{
    return {static_cast<int>(error), plain_io_category};
}

IoErrorKind io_error_kind(std::error_code error)
{
    if (error.category() == plain_io_category) {
        switch (static_cast<PlainIoError>(error.value())) {
        case PlainIoError::NotFound: return IoErrorKind::NotFound;
        case PlainIoError::AlreadyExists: return IoErrorKind::AlreadyExists;
        default: return IoErrorKind::Other;
        }
    }
    if (!has_os_error_number(error)) {
        return IoErrorKind::Other;
    }
    switch (error.value()) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    default: return IoErrorKind::Other;
    }
}

std::string io_error_text(std::error_code error)
{
    if (!has_os_error_number(error)) {
        return error.message();
    }
    return fmt::format("{} (os error {})", error.message(), error.value());
}

std::error_code last_os_error()
{
    return {errno, std::system_category()};
}

} // namespace vendrel::apis
