#include "session/DebugSession.h"

namespace vornix {

lldb::SBValue DebugSession::FindValue(int value_id) {
  std::lock_guard lock(shared_state_mutex);
  const auto found = values.find(value_id);
  return found == values.end() ? lldb::SBValue() : found->second;
}

void DebugSession::SetValuesFilteringEnabled(bool enabled) { values_filtering_enabled = enabled; }

unsigned long DebugSession::GetValueAddress(int, std::string& error) {
  Unavailable("GetValueAddress", error);
  return 0;
}

bool DebugSession::GetValueData(int, int, LLDBValueData&, std::string& error) {
  return Unavailable("GetValueData", error);
}

bool DebugSession::GetValueDescription(int, int, const char*&, std::string& error) {
  return Unavailable("GetValueDescription", error);
}

unsigned int DebugSession::GetChildrenCount(int) { return 0; }

bool DebugSession::GetValueChildren(int, int, int, std::vector<LLDBValue>&, std::string& error) {
  return Unavailable("GetValueChildren", error);
}

bool DebugSession::GetArraySlice(int, int, int, std::vector<LLDBValue>&, std::string& error) {
  return Unavailable("GetArraySlice", error);
}

}  // namespace vornix
