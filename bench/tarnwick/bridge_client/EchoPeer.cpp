/*
 * Forks a child that echoes frames over loopback until the connection closes; the parent keeps
 * only the pid, and the destructor kills and reaps the child.
 */
#include "bridge_client/EchoPeer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/FrameSocket.h"

namespace tarnwick_bench {

EchoPeer::EchoPeer(uint16_t port) : pid(fork()) {
  if (pid < 0) {
    Fail("fork failed");
  }
  if (pid != 0) {
    return;
  }
  try {
    FrameSocket frames(ConnectLoopback(port));
    while (const auto message = frames.Read()) {
      frames.Write(*message);
    }
  } catch (...) {
    // _exit skips the atexit handlers and stdio flushing the child inherited from the parent.
    _exit(1);
  }
  _exit(0);
}

EchoPeer::~EchoPeer() {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace tarnwick_bench
