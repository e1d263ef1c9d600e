#pragma once

#include <lldb/API/SBDebugger.h>
#include <lldb/API/SBError.h>

#include <mutex>

namespace vornix {

// The console input reader that LLDB 16 no longer provides (its SBInputReader is an empty
// shell whose callback is never called). It keeps the callback and calls it with LLDB's
// reader actions the way LLDB's reader stack did: activate when pushed, deactivate while the
// debuggee runs and owns the terminal, reactivate when the debuggee stops or ends.
class InputReader {
 public:
  using Callback = unsigned long (*)(void* baton, InputReader* reader, lldb::InputReaderAction action,
                                     const char* bytes, unsigned long count);

  // Fails when the reader cannot work: no valid debugger, no callback or no granularity.
  lldb::SBError Initialize(lldb::SBDebugger& debugger, Callback callback, void* baton,
                           lldb::InputReaderGranularity granularity, const char* end_token, const char* prompt,
                           bool echo);

  // Puts the reader on top: activates it unless it is active already.
  void Push();
  // The debuggee took the terminal.
  void Deactivate();
  // The debuggee gave the terminal back.
  void Reactivate();

  bool IsActive() const;

 private:
  void Notify(lldb::InputReaderAction action);

  mutable std::mutex mutex_;
  Callback callback_ = nullptr;
  void* baton_ = nullptr;
  bool pushed_ = false;
  bool covered_ = false;
};

}  // namespace vornix
