// Breakpoints and watchpoints on the session's target, and the notifications of their changes.
#include <lldb/API/SBBreakpoint.h>
#include <lldb/API/SBBreakpointLocation.h>
#include <lldb/API/SBWatchpoint.h>

#include "session/CheckError.h"
#include "session/DebugSession.h"
#include "session/ModelConverters.h"
#include "session/SessionErrors.h"

namespace vornix {

namespace {

// Error texts for the breakpoint calls: the first when the session has no valid target, the second
// when LLDB returns no valid breakpoint from a create call.
constexpr const char* kNoTarget = "target doesn't exist";
constexpr const char* kInvalidBreakpoint = "Invalid breakpoint";

// The change a breakpoint state event reports: event type 2^k is change k of the schema.
BreakpointChangedEventType ChangeOf(lldb::BreakpointEventType event_type) {
  // Every event type not listed here maps to InvalidType, and the caller then sends nothing.
  switch (event_type) {
    case lldb::eBreakpointEventTypeEnabled:
      return Enabled;
    case lldb::eBreakpointEventTypeDisabled:
      return Disabled;
    case lldb::eBreakpointEventTypeCommandChanged:
      return CommandChanged;
    case lldb::eBreakpointEventTypeConditionChanged:
      return ConditionChanged;
    case lldb::eBreakpointEventTypeIgnoreChanged:
      return IgnoreChanged;
    case lldb::eBreakpointEventTypeThreadChanged:
      return ThreadChanged;
    default:
      return InvalidType;
  }
}

// The locations an event names, each converted by `convert` into the list.
template <typename Item, typename Convert>
std::vector<Item> LocationsFromEvent(const lldb::SBEvent& event, Convert convert) {
  // The count comes from the event, not the breakpoint, so only the locations this event names are
  // converted. For an event naming three locations, the result has three items in event order.
  const uint32_t count = lldb::SBBreakpoint::GetNumBreakpointLocationsFromEvent(event);
  std::vector<Item> items;
  items.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    // emplace_back adds a default item, and convert fills it in place from the location at the
    // same index.
    convert(lldb::SBBreakpoint::GetBreakpointLocationAtIndexFromEvent(event, index), items.emplace_back());
  }
  return items;
}

// A breakpoint as its notifications carry it: the breakpoint and all its current locations.
struct BreakpointReport {
  // The report is built inside each notification lambda, so the conversion work is done only when
  // a delegate receives it.
  explicit BreakpointReport(lldb::SBBreakpoint& breakpoint) {
    ConvertBreakpoint(breakpoint, message);
    CollectBreakpointLocations(breakpoint, locations);
  }
  LLDBBreakpoint message;
  std::vector<LLDBBreakpointLocation> locations;
};

// The converter for location-removed events, whose notification carries only location ids.
void LocationId(lldb::SBBreakpointLocation location, int& location_id) { location_id = location.GetID(); }

}  // namespace

// Shared by all three AddBreakpoint forms: the factory runs against a copy of the current target.
// On failure nothing is converted and the caller gets only the error text.
bool DebugSession::CreateBreakpoint(const BreakpointFactory& create, const std::string& condition,
                                    unsigned int thread_id, LLDBBreakpoint& breakpoint,
                                    std::vector<LLDBBreakpointLocation>& locations, std::string& error) {
  // Target() copies the handle under shared_state_mutex, so LLDB does its work below without that
  // mutex held.
  lldb::SBTarget current = Target();
  if (!current.IsValid()) {
    error = kNoTarget;
    return false;
  }
  lldb::SBBreakpoint created = create(current);
  if (!created.IsValid()) {
    error = kInvalidBreakpoint;
    return false;
  }
  // An empty condition leaves the breakpoint unconditional.
  if (!condition.empty()) {
    created.SetCondition(condition.c_str());
  }
  // 0 means every thread. Another value limits the breakpoint to the thread with that index id;
  // for example, 2 limits it to the thread whose index id is 2.
  if (thread_id != 0) {
    created.SetThreadIndex(thread_id);
  }
  // The caller gets the breakpoint together with every location LLDB resolved at creation.
  ConvertBreakpoint(created, breakpoint);
  CollectBreakpointLocations(created, locations);
  return true;
}

bool DebugSession::AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                                 unsigned long address, const std::string& condition, unsigned int,
                                 std::string& error) {
  // The address form leaves the breakpoint to every thread.
  return CreateBreakpoint([&](lldb::SBTarget& target) { return target.BreakpointCreateByAddress(address); }, condition,
                          0, breakpoint, locations, error);
}

// File and line form: LLDB picks the locations that match the file and line.
bool DebugSession::AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                                 const std::string& file, int line, bool, const std::string& condition,
                                 unsigned int thread_id, std::string& error) {
  return CreateBreakpoint(
      [&](lldb::SBTarget& target) {
        return target.BreakpointCreateByLocation(file.c_str(), static_cast<uint32_t>(line));
      },
      condition, thread_id, breakpoint, locations, error);
}

bool DebugSession::AddBreakpoint(LLDBBreakpoint& breakpoint, std::vector<LLDBBreakpointLocation>& locations,
                                 const std::string& symbol_pattern, bool regexp, const char* module_name,
                                 const std::string& condition, unsigned int thread_id, std::string& error) {
  return CreateBreakpoint(
      [&](lldb::SBTarget& target) {
        // regexp chooses between a pattern match and a name lookup; module_name is passed to LLDB
        // as given.
        return regexp ? target.BreakpointCreateByRegex(symbol_pattern.c_str(), module_name)
                      : target.BreakpointCreateByName(symbol_pattern.c_str(), module_name);
      },
      condition, thread_id, breakpoint, locations, error);
}

bool DebugSession::RemoveBreakpoint(int breakpoint_id, std::string& error) {
  lldb::SBTarget current = Target();
  if (!current.IsValid()) {
    error = kNoTarget;
    return false;
  }
  // Returns LLDB's verdict directly: for an id LLDB does not know, the result is false and no
  // error text is set.
  return current.BreakpointDelete(breakpoint_id);
}

// Returns LLDB's watchpoint id, or -1 with error set when the value id is not in the store or LLDB
// refuses the watch.
int DebugSession::AddWatchpoint(int value_id, bool resolve_location, bool read, bool write,
                                const std::string& condition, std::string& error) {
  lldb::SBValue value = FindValue(value_id);
  if (!value.IsValid()) {
    error = kValueNotFound;
    return -1;
  }
  lldb::SBError status;
  // The address, read and write choices go to LLDB unchanged; status carries LLDB's reason for a
  // refusal.
  lldb::SBWatchpoint watchpoint = value.Watch(resolve_location, read, write, status);
  if (!CheckError(status, error) || !watchpoint.IsValid()) {
    return -1;
  }
  // The condition is applied only after the watchpoint exists, and an empty one is not applied.
  if (!condition.empty()) {
    watchpoint.SetCondition(condition.c_str());
  }
  return watchpoint.GetID();
}

// The error text is never filled; the result is LLDB's verdict on the id.
bool DebugSession::RemoveWatchpoint(int watchpoint_id, std::string&) {
  return Target().DeleteWatchpoint(watchpoint_id);
}

void DebugSession::HandleTargetEventBreakpointChanged(const lldb::SBEvent& event) {
  const lldb::BreakpointEventType event_type = lldb::SBBreakpoint::GetBreakpointEventTypeFromEvent(event);
  lldb::SBBreakpoint breakpoint = lldb::SBBreakpoint::GetBreakpointFromEvent(event);
  // A removal is reported before the validity check and uses only the breakpoint id.
  if (event_type == lldb::eBreakpointEventTypeRemoved) {
    return Notify([&](DebugSessionDelegate& receiver) { receiver.SendBreakpointRemoved(breakpoint.GetID()); });
  }
  if (!breakpoint.IsValid()) {
    return;
  }
  const int id = breakpoint.GetID();
  // Added sends the whole breakpoint. Location events send only the locations they name, or only
  // the ids for a removal. Every other type falls through to ChangeOf.
  switch (event_type) {
    case lldb::eBreakpointEventTypeAdded:
      return Notify([&](DebugSessionDelegate& receiver) {
        const BreakpointReport report(breakpoint);
        receiver.SendBreakpointAdded(report.message, report.locations);
      });
    case lldb::eBreakpointEventTypeLocationsAdded:
      return Notify([&](DebugSessionDelegate& receiver) {
        receiver.SendBreakpointLocationsAdded(
            id, LocationsFromEvent<LLDBBreakpointLocation>(event, ConvertBreakpointLocation));
      });
    case lldb::eBreakpointEventTypeLocationsResolved:
      return Notify([&](DebugSessionDelegate& receiver) {
        receiver.SendBreakpointLocationsResolved(
            id, LocationsFromEvent<LLDBBreakpointLocation>(event, ConvertBreakpointLocation));
      });
    case lldb::eBreakpointEventTypeLocationsRemoved:
      return Notify([&](DebugSessionDelegate& receiver) {
        receiver.SendBreakpointLocationsRemoved(id, LocationsFromEvent<int>(event, LocationId));
      });
    default:
      break;
  }
  // For example, a condition change becomes ConditionChanged and is sent with the breakpoint and
  // all its current locations.
  const BreakpointChangedEventType change = ChangeOf(event_type);
  if (change == InvalidType) {
    return;
  }
  Notify([&](DebugSessionDelegate& receiver) {
    const BreakpointReport report(breakpoint);
    receiver.SendBreakpointChanged(change, report.message, report.locations);
  });
}

}  // namespace vornix
