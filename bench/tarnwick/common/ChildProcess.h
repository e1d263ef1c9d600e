#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tarnwick_bench {

// A program started in a process group of its own, so that it and everything it started can
// be ended together. Ended (SIGKILL to the group) and reaped on destruction if still running.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::string working_dir;                        // empty: the caller's
    std::map<std::string, std::string> extra_env;  // added to or replacing the caller's environment
    int stdin_fd = -1;                              // -1: /dev/null
    int stdout_fd = -1;
    int stderr_fd = -1;
  };

  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid; }
  // Waits for the process to end; its wait status.
  int Wait();
  void KillGroup();

 private:
  pid_t pid = -1;
  bool reaped = false;
};

// A directory made under $TMPDIR (or /tmp) and removed with its contents on destruction.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// Abandons the measurement: throws, so that the processes it started are ended on the way
// out; RunMain reports it.
[[noreturn]] void Fail(const std::string& message);

// Runs a benchmark's body; a failure is written to standard error and gives status 1.
int RunMain(int (*body)(int, char**), int argc, char** argv);

}  // namespace tarnwick_bench
