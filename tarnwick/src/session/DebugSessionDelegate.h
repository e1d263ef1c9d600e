#pragma once

#include <string>
#include <vector>

#include "model.pb.h"

namespace vornix {

// The notifications the debug session pushes to the controlling application. Called from
// several threads at once (request worker, LLDB listener thread, main thread during Initialize).
class DebugSessionDelegate {
 public:
  virtual ~DebugSessionDelegate() = default;

  virtual void SendInitialized(const char* version, unsigned long capabilities) = 0;
  virtual void SendProcessRunning() = 0;
  virtual void SendProcessInterrupted(const LLDBThread& thread, const LLDBFrame& frame) = 0;
  virtual void SendExited(int exit_code, const char* description) = 0;
  virtual void SendModulesLoaded(const std::vector<std::string>& modules) = 0;
  virtual void SendModulesUnloaded(const std::vector<std::string>& modules) = 0;
  virtual void SendBreakpointAdded(const LLDBBreakpoint& breakpoint,
                                   const std::vector<LLDBBreakpointLocation>& locations) = 0;
  virtual void SendBreakpointRemoved(int breakpoint_id) = 0;
  virtual void SendBreakpointChanged(BreakpointChangedEventType event_type, const LLDBBreakpoint& breakpoint,
                                     const std::vector<LLDBBreakpointLocation>& locations) = 0;
  virtual void SendBreakpointLocationsAdded(int breakpoint_id,
                                            const std::vector<LLDBBreakpointLocation>& locations) = 0;
  virtual void SendBreakpointLocationsRemoved(int breakpoint_id, const std::vector<int>& location_ids) = 0;
  virtual void SendBreakpointLocationsResolved(int breakpoint_id,
                                               const std::vector<LLDBBreakpointLocation>& locations) = 0;
  virtual void SendReadyForCommands(bool ready) = 0;
  virtual void SendChangePrompt(const std::string& prompt) = 0;
  virtual void SendCommandsInterpreterMessage(const std::string& text) = 0;
  virtual void SendProcessOutput(const char* text, unsigned long length, OutputType output_type) = 0;
  virtual void SendFrameChanged(const LLDBThread& thread, const LLDBFrame& frame) = 0;
  virtual void SendSymbolsDownloadStarted(const std::string& caption, const std::string& details) = 0;
  virtual void SendSymbolsDownloadProgress(int percent) = 0;
  virtual void SendSymbolsDownloadFinished() = 0;

  // What is sent from HoldNotifications until the matching ReleaseNotifications, from any
  // thread, waits and then goes out together, in order: the peer reads a state change's
  // notifications at once instead of being woken for each one. Holds may overlap.
  virtual void HoldNotifications() = 0;
  virtual void ReleaseNotifications() = 0;
};

}  // namespace vornix
