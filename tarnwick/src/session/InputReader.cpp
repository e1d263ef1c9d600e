/*
 * Holds a console reader's callback and two flags, pushed and covered, under one mutex, and calls
 * the callback only when a change alters whether the reader is active. Push needs a successful
 * Initialize, since without a callback it does nothing; Deactivate and Reactivate flip covered but
 * report it only once the reader is pushed.
 */
#include "session/InputReader.h"

namespace vornix {

// End token, prompt and echo are accepted but not kept; a failed check returns before the earlier
// callback and baton are replaced.
lldb::SBError InputReader::Initialize(lldb::SBDebugger& debugger, Callback callback, void* baton,
                                      lldb::InputReaderGranularity granularity, const char* /*end_token*/,
                                      const char* /*prompt*/, bool /*echo*/) {
  lldb::SBError error;
  if (!debugger.IsValid()) {
    error.SetErrorString("Input reader needs a valid debugger");
  } else if (callback == nullptr) {
    error.SetErrorString("Input reader callback must be non-NULL");
  } else if (granularity == lldb::eInputReaderGranularityInvalid) {
    error.SetErrorString("Invalid read token size");
  }
  if (error.Fail()) {
    return error;
  }
  std::lock_guard lock(mutex_);
  callback_ = callback;
  baton_ = baton;
  return error;
}

void InputReader::Push() {
  std::lock_guard lock(mutex_);
  if (pushed_ || callback_ == nullptr) {
    return;
  }
  pushed_ = true;
  if (!covered_) {
    Notify(lldb::eInputReaderActivate);
  }
}

void InputReader::Deactivate() {
  std::lock_guard lock(mutex_);
  if (covered_) {
    return;
  }
  covered_ = true;
  if (pushed_) {
    Notify(lldb::eInputReaderDeactivate);
  }
}

void InputReader::Reactivate() {
  std::lock_guard lock(mutex_);
  if (!covered_) {
    return;
  }
  covered_ = false;
  if (pushed_) {
    Notify(lldb::eInputReaderReactivate);
  }
}

bool InputReader::IsActive() const {
  std::lock_guard lock(mutex_);
  return pushed_ && !covered_;
}

// Called under the lock, so that the actions reach the callback in the order they happened.
void InputReader::Notify(lldb::InputReaderAction action) { callback_(baton_, this, action, nullptr, 0); }

}  // namespace vornix
