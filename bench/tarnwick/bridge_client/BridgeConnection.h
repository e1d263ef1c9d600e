#pragma once

#include <memory>
#include <string>

#include "broadcasts.pb.h"
#include "common/ChildProcess.h"
#include "common/FrameSocket.h"
#include "protocol.pb.h"
#include "protocol_responses.pb.h"

namespace tarnwick_bench {

// The controlling application's end of one Tarnwick process: it listens on a loopback port,
// starts Tarnwick with that port in a temporary home and working directory, and exchanges
// frames with it. Tarnwick and everything it started end with this object.
class BridgeConnection {
 public:
  explicit BridgeConnection(const std::string& tarnwick_binary);
  // Asks Tarnwick to kill the debuggee before the process group is ended.
  ~BridgeConnection();
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  pid_t Pid() const { return process->Pid(); }
  void Send(const CompositeRequest& request);
  void SendFrame(const std::string& message) { frames->Write(message); }
  CompositeResponse Receive();

  // Sends the request and reads until its answer; notifications before it are dropped.
  CompositeResponse Call(const CompositeRequest& request);
  // Reads until a notification of the given CompositeBroadcast field arrives; answers and
  // other notifications before it are dropped.
  CompositeBroadcast WaitFor(int broadcast_field);

 private:
  TempDirectory workspace;
  LoopbackListener listener;
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<FrameSocket> frames;
};

bool IsNotification(const CompositeResponse& response);
bool Carries(const CompositeResponse& response, int broadcast_field);

}  // namespace tarnwick_bench
