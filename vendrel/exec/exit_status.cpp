#include "exec/exit_status.hpp"

#include <fmt/format.h>

namespace vendrel::exec {

std::string debug_form(const ExitStatus& status)
{
    return status.code ? fmt::format("ExitStatus {{ code: Some({}) }}", *status.code)
                       : "ExitStatus { code: None }";
}

} // namespace vendrel::exec
