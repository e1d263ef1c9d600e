#pragma once

#include <cstdint>

namespace vornix {

// Which of the session's broadcasters an LLDB event came from.
enum class EventKind { kProcess, kInterpreter, kTarget, kThread, kUnknown };

// "PROCESS_EVENT", "INTERPRETER_EVENT", "TARGET_EVENT", "THREAD_EVENT", "UNKNOWN_EVENT_TARGET".
const char* EventKindName(EventKind kind);

// The broadcaster bit's name for a single-bit event type of that kind, else "UNKNOWN_EVENT_TYPE".
const char* EventTypeName(EventKind kind, uint32_t type);

// "StateType::eStateStopped" and the rest by LLDB state number; "INVALID_STATE_VALUE" above 11.
const char* ProcessStateName(int state);

}  // namespace vornix
