/*
 * Sets the child's terminal window size with TIOCSWINSZ through whichever master handle still
 * lives, trying input first, and throwing EBADF when neither does.
 */
#include "exec/pty_control.hpp"

#include <cerrno>

#include <sys/ioctl.h>

#include "exec/os_error.hpp"

namespace vendrel::exec {

void PtyControl::resize(std::uint16_t rows, std::uint16_t cols) const
{
    auto master = input_.lock();
    if (!master) master = output_.lock();
    if (!master) throw OsError(EBADF);
    const winsize size{rows, cols, 0, 0};
    if (ioctl(master->native_handle(), TIOCSWINSZ, &size) != 0) throw_last_os_error();
}

} // namespace vendrel::exec
