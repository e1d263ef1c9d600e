/*
 * Sorts LLDB process states into stopped, running and live; every stopped or running state is also
 * live, as are connected, attaching and launching.
 */
#include "session/ProcessStates.h"

namespace vornix {

bool IsStoppedState(lldb::StateType state) {
  return state == lldb::eStateStopped || state == lldb::eStateCrashed || state == lldb::eStateSuspended;
}

bool IsRunningState(lldb::StateType state) { return state == lldb::eStateRunning || state == lldb::eStateStepping; }

bool IsLiveState(lldb::StateType state) {
  return IsStoppedState(state) || IsRunningState(state) || state == lldb::eStateConnected ||
         state == lldb::eStateAttaching || state == lldb::eStateLaunching;
}

}  // namespace vornix
