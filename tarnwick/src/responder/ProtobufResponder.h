#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "responder/EnvelopeField.h"
#include "responder/FrameWriter.h"
#include "responder/ResponseFactory.h"
#include "session/DebugSessionDelegate.h"

namespace vornix {

// The only writer of outgoing messages. Each answer or notification becomes one
// CompositeResponse with exactly one field set, serialized into one frame on the calling
// thread; the frames are written in submission order, by the calling thread while the peer
// keeps up, else by the response sender thread (see FrameWriter).
class ProtobufResponder : public DebugSessionDelegate {
 public:
  // Writes one whole frame; its result is not examined.
  using SendCallback = FrameWriter::Send;
  // Writes what the connection takes of a frame without waiting (see FrameWriter).
  using SendWithoutWaitingCallback = FrameWriter::SendWithoutWaiting;

  // The process exits with this status when an envelope cannot be serialized.
  static constexpr int kSerializeFailed = 16;

  explicit ProtobufResponder(SendCallback send, SendWithoutWaitingCallback send_without_waiting = nullptr);
  // Frames still queued are discarded unsent.
  ~ProtobufResponder() override = default;

  // Builds one envelope around a payload filled by a factory member and sends it.
  template <typename Payload, typename... Params, typename... Args>
  void Send(void (ResponseFactory::*fill)(Payload*, Params...) const, Args&&... args) {
    CompositeResponse envelope;
    (factory.*fill)(MutablePayload<Payload>(envelope), std::forward<Args>(args)...);
    SendPackedMessage(envelope);
  }

  void SendPackedMessage(const CompositeResponse& envelope);

  void SendInitialized(const char* version, unsigned long capabilities) override;
  void SendProcessRunning() override;
  void SendProcessInterrupted(const LLDBThread& thread, const LLDBFrame& frame) override;
  void SendExited(int exit_code, const char* description) override;
  void SendModulesLoaded(const std::vector<std::string>& modules) override;
  void SendModulesUnloaded(const std::vector<std::string>& modules) override;
  void SendBreakpointAdded(const LLDBBreakpoint& breakpoint,
                           const std::vector<LLDBBreakpointLocation>& locations) override;
  void SendBreakpointRemoved(int breakpoint_id) override;
  void SendBreakpointChanged(BreakpointChangedEventType event_type, const LLDBBreakpoint& breakpoint,
                             const std::vector<LLDBBreakpointLocation>& locations) override;
  void SendBreakpointLocationsAdded(int breakpoint_id, const std::vector<LLDBBreakpointLocation>& locations) override;
  void SendBreakpointLocationsRemoved(int breakpoint_id, const std::vector<int>& location_ids) override;
  void SendBreakpointLocationsResolved(int breakpoint_id,
                                       const std::vector<LLDBBreakpointLocation>& locations) override;
  void SendReadyForCommands(bool ready) override;
  void SendChangePrompt(const std::string& prompt) override;
  void SendCommandsInterpreterMessage(const std::string& text) override;
  void SendProcessOutput(const char* text, unsigned long length, OutputType output_type) override;
  void SendFrameChanged(const LLDBThread& thread, const LLDBFrame& frame) override;
  void SendSymbolsDownloadStarted(const std::string& caption, const std::string& details) override;
  void SendSymbolsDownloadProgress(int percent) override;
  void SendSymbolsDownloadFinished() override;
  void HoldNotifications() override;
  void ReleaseNotifications() override;

  void SendLaunchResult(bool ok, const std::string& error, unsigned long pid);
  void SendThreads(bool ok, const std::string& error, const std::vector<LLDBThread>& threads);
  void SendFrames(bool ok, const std::string& error, const std::vector<LLDBFrame>& frames, bool has_more);
  void SendBreakpointAdded(bool ok, const std::string& error, const LLDBBreakpoint& breakpoint,
                           const std::vector<LLDBBreakpointLocation>& locations);
  void SendWatchpointAdded(bool ok, const std::string& error, int watchpoint_id);
  void SendEvaluateExpressionResult(bool ok, const std::string& error, bool has_result, const LLDBValue& result);
  void SendConsoleCommandResult(bool succeeded, const std::string& output, const std::string& error_output);
  void SendCompletionResult(const std::vector<std::string>& completions);
  void SendValueData(bool ok, const std::string& error, const LLDBValueData& data);
  void SendValueDescription(bool ok, const std::string& error, const char* description);
  void SendValueChildrenCount(unsigned long count);
  void SendValueAddress(unsigned long address, const std::string& error);
  void SendShellCommandResult(bool ok, const std::string& error, const std::string& output, int status, int signal);
  void SendDisassembly(bool ok, const std::string& error, const std::vector<LLDBInstruction>& instructions);
  void SendSections(bool ok, const std::vector<LLDBModule>& modules);
  void SendMemory(bool ok, const std::string& error, const std::vector<unsigned char>& bytes);
  void SendContextInfo(bool ok, const LLDBContextInfo& context);
  void SendJumpToLineResult(bool ok, const std::string& error, const LLDBFrame& frame);
  void SendJumpToAddressResult(bool ok, const std::string& error, const LLDBFrame& frame);

 private:
  FrameWriter writer;
  ResponseFactory factory;
};

}  // namespace vornix
