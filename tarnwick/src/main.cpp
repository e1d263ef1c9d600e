#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "base/Descendants.h"
#include "base/Logging.h"
#include "base/ShutdownDeadline.h"
#include "base/Version.h"
#include "handler/ProtobufHandler.h"
#include "responder/ProtobufResponder.h"
#include "session/DebugSession.h"
#include "transport/TCPClient.h"

namespace {

constexpr int kUsageStatus = -1;
constexpr int kDebugWaitSeconds = 10;
// Once the connection ends, the program ends within this time whatever LLDB is doing.
constexpr auto kShutdownLimit = std::chrono::seconds(8);

// Gives a native debugger time to attach to this process before anything else happens.
void dbgWaitForDebuggerAttach() {
  for (int left = kDebugWaitSeconds; left >= 0; --left) {
    std::cout << "[DEBUG MODE] Tarnwick is waiting for debugger attach (" << left << " s left)" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

int PrintVersion(vornix::DebugSessionInterface& session) {
  const char* raw = session.GetDebuggerVersionString();
  std::cout << vornix::Version::parse(raw).to_string() << " " << raw << std::endl;
  return 0;
}

// Ends the program now, from the deadline's thread, with the debuggees it launched and the debug
// servers it started: a shutdown held inside LLDB must not leave them behind.
[[noreturn]] void AbandonShutdown(int status) {
  LOG(ERROR) << "shutdown did not finish in time";
  vornix::KillDescendants();
  vornix::ExitProcess(status);
}

// Connects to the controlling application and serves it until the reader stops. Everything is
// then torn down in reverse order of creation: session terminated, handler (queued requests
// dropped), responder (queued frames dropped), client (socket closed), session (LLDB shut down),
// all within kShutdownLimit. A frame that could not be written ends the reader too, and the
// program then exits with the client's failure status.
int Serve(std::unique_ptr<vornix::DebugSessionInterface> session, const char* port_text) {
  std::signal(SIGPIPE, SIG_IGN);
  const int port = static_cast<int>(std::strtol(port_text, nullptr, 10));

  auto client = std::make_unique<vornix::TCPClient>();
  if (const int status = client->connect(port); status != 0) {
    return status;
  }
  auto responder = std::make_unique<vornix::ProtobufResponder>(
      [&client](const void* data, unsigned long size) { return client->send(data, size); });
  auto handler = vornix::createProtobufMessageHandler(responder.get(), session.get());
  client->setFrameCallback([&handler](const void* data, int32_t size) {
    return handler->HandleMessage(data, static_cast<unsigned long>(static_cast<long>(size)));
  });

  if (const int status = session->Initialize(responder.get()); status != 0) {
    return status;
  }
  client->run();
  std::atomic<int> status = client->sendFailed() ? vornix::TCPClient::kSendFailed : 0;
  const vornix::ShutdownDeadline deadline(kShutdownLimit, [&status] { AbandonShutdown(status); });
  session->Terminate();
  // The request being executed may still be answered while the handler stops.
  handler.reset();
  responder.reset();
  if (client->sendFailed()) {
    status = vornix::TCPClient::kSendFailed;
  }
  client.reset();
  session.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  vornix::InitLogging(argv[0]);
  if (argc < 2) {
    std::cerr << "Usage: <portnum> | <--version>" << std::endl;
    return kUsageStatus;
  }
  if (argc != 2 && std::strcmp(argv[2], "--debug") == 0) {
    dbgWaitForDebuggerAttach();
  }
  std::unique_ptr<vornix::DebugSessionInterface> session = vornix::createDebugSessionLLDB();
  if (std::strcmp(argv[1], "--version") == 0) {
    return PrintVersion(*session);
  }
  return Serve(std::move(session), argv[1]);
}
