#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::DispatchInput(const std::string&, DispatchTarget, std::string& error) {
  return Unavailable("DispatchInput", error);
}

bool DebugSession::HandleConsoleCommand(unsigned int, unsigned int, const std::string&, std::string& error_output,
                                        std::string&) {
  return Unavailable("HandleConsoleCommand", error_output);
}

bool DebugSession::HandleCompletion(const std::string&, int, std::vector<std::string>&) { return false; }

bool DebugSession::HandleSignal(const std::string&, bool, bool, bool, std::string& error) {
  return Unavailable("HandleSignal", error);
}

bool DebugSession::ExecuteShellCommand(const std::string&, const std::string&, int, std::string&, int&, int&,
                                       std::string& error) {
  return Unavailable("ExecuteShellCommand", error);
}

}  // namespace vornix
