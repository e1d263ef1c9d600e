#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <system_error>

namespace vendrel::apis {

// Outcome of a file-system operation: a value or the system's error.
template <class T>
using IoResult = boost::system::result<T, std::error_code>;

// Errors that carry no system error number, each with its kind's text.
enum class PlainIoError {
    NotFound = 1,      // "entity not found"
    AlreadyExists,     // "entity already exists"
    SameFile,          // source and target of a copy are one file
    NotRegularFile,    // source of a copy is not a regular file
    Disposed,          // a temporary directory asked for after shutdown
    SpecialFile,       // a FIFO, socket or device, whose reading might never end
    EndsInParent,      // a path to delete whose last component is ".."
};

std::error_code make_error_code(PlainIoError error);

enum class IoErrorKind { NotFound, PermissionDenied, AlreadyExists, Other };

IoErrorKind io_error_kind(std::error_code error);

// The system's description plus " (os error N)" for a system error, the bare
// description for an error of any other category.
std::string io_error_text(std::error_code error);

// The error of the last failed system call (errno).
std::error_code last_os_error();

} // namespace vendrel::apis

template <>
struct std::is_error_code_enum<vendrel::apis::PlainIoError> : std::true_type {};
