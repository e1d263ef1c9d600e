#include "base/Logging.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void NullLogger::Write(bool, time_t, const char*, size_t) {}

void NullLogger::Flush() {}

uint32_t NullLogger::LogSize() { return 0; }

namespace vornix {

namespace {

void ShutdownLogging() { google::ShutdownGoogleLogging(); }

}  // namespace

void InitLogging(const char* program_path) {
  google::InitGoogleLogging(program_path);
  // glog owns each logger handed to SetLogger and deletes it at shut-down, so every
  // severity gets an object of its own.
  for (const google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::base::SetLogger(severity, new NullLogger);
  }
  std::atexit(ShutdownLogging);
}

void ExitProcess(int status) {
  google::FlushLogFiles(google::GLOG_INFO);
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace vornix
