#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tarnwick_bench {

// A process that connects to a loopback port and sends every frame it reads straight back:
// the limit of a round trip over this transport. Ends when the connection closes.
class EchoPeer {
 public:
  // Forks: call only while the caller has a single thread.
  explicit EchoPeer(uint16_t port);
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  pid_t Pid() const { return pid; }

 private:
  pid_t pid;
};

}  // namespace tarnwick_bench
