/*
 * Turns LLDB event kinds, broadcaster bit values and process state numbers into fixed names. Each
 * kind has five bit names, held in an array indexed by bit position, and BitNamesOf picks the
 * array, giving none for the unknown kind. A type is named only when it is one of those five bits,
 * and a state only when it indexes the state table; every other input gets a fixed placeholder
 * name.
 */
#include "session/EventNames.h"

#include <array>
#include <bit>
#include <cstddef>

namespace vornix {

namespace {

using BitNames = std::array<const char*, 5>;  // bits 1, 2, 4, 8, 16

// Index i names bit 1 << i, so type 4 of a process event reads eBroadcastBitSTDOUT.
constexpr BitNames kProcessBits = {"eBroadcastBitStateChanged", "eBroadcastBitInterrupt", "eBroadcastBitSTDOUT",
                                   "eBroadcastBitSTDERR", "eBroadcastBitProfileData"};
constexpr BitNames kInterpreterBits = {"eBroadcastBitThreadShouldExit", "eBroadcastBitResetPrompt",
                                       "eBroadcastBitQuitCommandReceived", "eBroadcastBitAsynchronousOutputData",
                                       "eBroadcastBitAsynchronousErrorData"};
constexpr BitNames kTargetBits = {"eBroadcastBitBreakpointChanged", "eBroadcastBitModulesLoaded",
                                  "eBroadcastBitModulesUnloaded", "eBroadcastBitWatchpointChanged",
                                  "eBroadcastBitSymbolsLoaded"};
constexpr BitNames kThreadBits = {"eBroadcastBitStackChanged", "eBroadcastBitThreadSuspended",
                                  "eBroadcastBitThreadResumed", "eBroadcastBitSelectedFrameChanged",
                                  "eBroadcastBitThreadSelected"};

constexpr std::array<const char*, 12> kStateNames = {
    "StateType::eStateInvalid",   "StateType::eStateUnloaded", "StateType::eStateConnected",
    "StateType::eStateAttaching", "StateType::eStateLaunching", "StateType::eStateStopped",
    "StateType::eStateRunning",   "StateType::eStateStepping", "StateType::eStateCrashed",
    "StateType::eStateDetached",  "StateType::eStateExited",   "StateType::eStateSuspended"};

constexpr const char* kUnknownType = "UNKNOWN_EVENT_TYPE";

const BitNames* BitNamesOf(EventKind kind) {
  switch (kind) {
    case EventKind::kProcess:
      return &kProcessBits;
    case EventKind::kInterpreter:
      return &kInterpreterBits;
    case EventKind::kTarget:
      return &kTargetBits;
    case EventKind::kThread:
      return &kThreadBits;
    case EventKind::kUnknown:
      break;
  }
  // kUnknown, and any number outside the enum, gets no table.
  return nullptr;
}

}  // namespace

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kProcess:
      return "PROCESS_EVENT";
    case EventKind::kInterpreter:
      return "INTERPRETER_EVENT";
    case EventKind::kTarget:
      return "TARGET_EVENT";
    case EventKind::kThread:
      return "THREAD_EVENT";
    case EventKind::kUnknown:
      break;
  }
  return "UNKNOWN_EVENT_TARGET";
}

const char* EventTypeName(EventKind kind, uint32_t type) {
  const BitNames* names = BitNamesOf(kind);
  // Examples: type 8 is one bit, countr_zero gives 3 and kProcessBits[3] is eBroadcastBitSTDERR;
  // types 0, 6 and 32 all get kUnknownType.
  if (names == nullptr || !std::has_single_bit(type) || type > 16) {
    return kUnknownType;
  }
  return (*names)[std::countr_zero(type)];
}

const char* ProcessStateName(int state) {
  // State -1 or 12 falls outside the 12 names.
  if (state < 0 || static_cast<size_t>(state) >= kStateNames.size()) {
    return "INVALID_STATE_VALUE";
  }
  return kStateNames[state];
}

}  // namespace vornix
