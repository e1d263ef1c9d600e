/*
 * Owns one Tarnwick child and the framed socket to it. Members are built in declaration order, so
 * the temporary directory and listening port exist before the constructor body launches Tarnwick
 * with them and accepts its connection. Requests go out as serialized CompositeRequest frames.
 * Receive parses each incoming frame, and Call and WaitFor loop over it, dropping whatever they
 * are not waiting for.
 */
#include "bridge_client/BridgeConnection.h"

namespace tarnwick_bench {

namespace {

constexpr int kConnectTimeoutMs = 30'000;

}  // namespace

BridgeConnection::BridgeConnection(const std::string& tarnwick_binary) {
  ChildProcess::Options options;
  options.argv = {tarnwick_binary, std::to_string(listener.Port())};
  options.working_dir = workspace.Path();
  options.extra_env = {{"HOME", workspace.Path()}, {"GOOGLE_LOG_DIR", workspace.Path()}, {"TMPDIR", workspace.Path()}};
  process = std::make_unique<ChildProcess>(options);
  frames = std::make_unique<FrameSocket>(listener.Accept(kConnectTimeoutMs));
  // Everything before the initialized broadcast is dropped, so the first call starts on a ready
  // bridge.
  WaitFor(CompositeBroadcast::kInitializedFieldNumber);
}

BridgeConnection::~BridgeConnection() {
  CompositeRequest kill;
  kill.mutable_kill();
  try {
    // The kill goes out and its answer is awaited before frames, process, listener and workspace
    // are destroyed, in that order.
    Call(kill);
  } catch (const std::exception&) {
    // Tarnwick is gone already; the process group is ended all the same.
  }
}

void BridgeConnection::Send(const CompositeRequest& request) { frames->Write(request.SerializeAsString()); }

CompositeResponse BridgeConnection::Receive() {
  const std::optional<std::string> message = frames->Read();
  if (!message) {
    Fail("Tarnwick closed the connection");
  }
  CompositeResponse response;
  if (!response.ParseFromString(*message)) {
    Fail("unparsable message from Tarnwick");
  }
  return response;
}

CompositeResponse BridgeConnection::Call(const CompositeRequest& request) {
  Send(request);
  while (true) {
    CompositeResponse response = Receive();
    // The first non-notification is taken as this request's answer, which holds only while one
    // request is outstanding.
    if (!IsNotification(response)) {
      return response;
    }
  }
}

CompositeBroadcast BridgeConnection::WaitFor(int broadcast_field) {
  while (true) {
    CompositeResponse response = Receive();
    if (Carries(response, broadcast_field)) {
      return response.composite_broadcast();
    }
  }
}

bool IsNotification(const CompositeResponse& response) { return response.has_composite_broadcast(); }

bool Carries(const CompositeResponse& response, int broadcast_field) {
  if (!IsNotification(response)) {
    return false;
  }
  const auto* reflection = response.composite_broadcast().GetReflection();
  // Looks the field up by number through protobuf reflection, so one function serves every
  // broadcast kind.
  const auto* field = response.composite_broadcast().GetDescriptor()->FindFieldByNumber(broadcast_field);
  return reflection->HasField(response.composite_broadcast(), field);
}

}  // namespace tarnwick_bench
