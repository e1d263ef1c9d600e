/*
 * Starts a benchmark program with fork and execve in a process group of its own, with a merged
 * environment and standard streams redirected, and ends it with the whole group. The constructor
 * builds every argument and environment string and its pointer array before forking, so the child
 * only redirects, changes directory and execs. Wait and KillGroup share the reaped flag, so the
 * leader is waited for at most once and never signalled after that; the destructor goes through
 * KillGroup. Fail throws, and RunMain turns the exception into a message and status 1.
 */
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace tarnwick_bench {

namespace {

// An inherited entry is kept only if its name, the text before the first '=', is not a key of
// extra; for example PATH=/bin with extra {PATH: /opt} leaves only PATH=/opt, placed after the
// other inherited entries.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!extra.contains(text.substr(0, text.find('=')))) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : extra) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The pointers point into the strings' own buffers, so texts must outlive the result and stay
// unchanged; execve needs the closing null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const ChildProcess::Options& options, char** argv, char** envp) {
  // The parent makes the same call after fork, so the group exists whichever process runs first.
  setpgid(0, 0);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(options.stdin_fd >= 0 ? options.stdin_fd : null_fd, STDIN_FILENO);
  dup2(options.stdout_fd >= 0 ? options.stdout_fd : null_fd, STDOUT_FILENO);
  dup2(options.stderr_fd >= 0 ? options.stderr_fd : null_fd, STDERR_FILENO);
  if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
    // Status 126 for a failed chdir and 127 for a failed execve keep the two apart in the wait
    // status.
    _exit(126);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const Options& options) {
  std::vector<std::string> argv_texts = options.argv;
  // The child may change directory before exec: a relative program path would then miss.
  argv_texts.at(0) = std::filesystem::absolute(argv_texts.at(0)).string();
  std::vector<std::string> env_texts = MergedEnvironment(options.extra_env);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  pid = fork();
  if (pid < 0) {
    Fail("fork failed");
  }
  if (pid == 0) {
    ExecChild(options, argv.data(), envp.data());
  }
  setpgid(pid, pid);
}

ChildProcess::~ChildProcess() { KillGroup(); }

int ChildProcess::Wait() {
  int status = 0;
  if (!reaped) {
    // An interrupted waitpid is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  return status;
}

void ChildProcess::KillGroup() {
  // Once the leader is reaped its group id may be handed out again: never signal it then.
  if (pid > 0 && !reaped) {
    kill(-pid, SIGKILL);
  }
  // Reaps the leader so no zombie is left.
  Wait();
}

TempDirectory::TempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/tarnwick-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new directory's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    Fail("cannot make a temporary directory");
  }
  path = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path, ignored);
}

void Fail(const std::string& message) { throw std::runtime_error(message); }

int RunMain(int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << argv[0] << ": " << failure.what() << std::endl;
    return 1;
  }
}

}  // namespace tarnwick_bench
