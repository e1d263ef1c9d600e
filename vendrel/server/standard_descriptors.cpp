#include "server/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vendrel::server {

namespace {

bool is_closed(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF;
}

} // namespace

bool reserve_standard_descriptors()
{
    const bool input_open = !is_closed(STDIN_FILENO);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        // open() takes the lowest free number, which is this one.
        if (is_closed(descriptor))
            ::open("/dev/null", O_RDWR);
    }
    return input_open;
}

} // namespace vendrel::server
