#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::EvaluateExpression(const std::string&, unsigned int, unsigned int, Language, bool&, LLDBValue&,
                                      std::string& error) {
  return Unavailable("EvaluateExpression", error);
}

bool DebugSession::GetVars(std::vector<LLDBValue>&, std::string& error, unsigned int, unsigned int, bool, bool) {
  return Unavailable("GetVars", error);
}

}  // namespace vornix
