#pragma once

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"

namespace tarnwick_bench {

// A client of a debug adapter started with its standard input and output as the Debug Adapter
// Protocol stream: JSON messages behind "Content-Length" headers.
class DapConnection {
 public:
  DapConnection(const std::string& adapter, const std::string& lldb_server);
  ~DapConnection();
  DapConnection(const DapConnection&) = delete;
  DapConnection& operator=(const DapConnection&) = delete;

  pid_t Pid() const { return process->Pid(); }
  // Sends a request; its sequence number.
  int64_t Send(const std::string& command, boost::json::object arguments);
  // Reads until the successful response to `seq` and one of each named event have arrived, in
  // any order; returns the body of the last event named "stopped", or an empty object.
  boost::json::object Await(int64_t seq, std::vector<std::string> events);

 private:
  boost::json::object Receive();

  std::unique_ptr<ChildProcess> process;
  int to_adapter = -1;
  int from_adapter = -1;
  int64_t next_seq = 1;
  std::string received;
};

}  // namespace tarnwick_bench
