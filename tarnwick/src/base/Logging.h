#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <ctime>

// A logger that discards every record. Installed for the warning, error and fatal severities,
// so that records reach only the information log file (and standard error from error up).
class NullLogger : public google::base::Logger {
 public:
  void Write(bool force_flush, time_t timestamp, const char* message, size_t length) override;
  void Flush() override;
  uint32_t LogSize() override;
};

namespace vornix {

// Starts glog for the program at program_path and arranges its shut-down at exit.
void InitLogging(const char* program_path);

// Ends the process from any thread while other threads still run: flushes the log files and
// leaves without running static destructors or exit handlers under those threads.
[[noreturn]] void ExitProcess(int status);

}  // namespace vornix
