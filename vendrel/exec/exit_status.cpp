/*
 * Formats child ends for logs: an ExitStatus by its optional code, and a waitid result as an exit
 * or a signal.
 */
#include "exec/exit_status.hpp"

#include <cstring>

#include <sys/wait.h>

#include <fmt/format.h>

namespace vendrel::exec {

std::string debug_form(const ExitStatus& status)
{
    return status.code ? fmt::format("ExitStatus {{ code: Some({}) }}", *status.code)
                       : "ExitStatus { code: None }";
}

std::string describe_end(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) return fmt::format("Exited(Pid({}), {})", info.si_pid, info.si_status);
    // Outside CLD_EXITED, si_status holds the signal number. sigabbrev_np omits the SIG prefix,
    // and its null result becomes UNKNOWN.
    const char* name = sigabbrev_np(info.si_status);
    return fmt::format(
        "Signaled(Pid({}), SIG{}, {})", info.si_pid, name ? name : "UNKNOWN", info.si_code == CLD_DUMPED);
}

} // namespace vendrel::exec
