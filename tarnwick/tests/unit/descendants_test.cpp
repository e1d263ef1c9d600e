/*
 * Checks that DescendantsOf finds a process's children and grandchildren and that KillDescendants
 * ends them. A forked shell starts two background sleepers, and the test polls until both appear.
 * It then kills every descendant of the test process, checks that the shell died by SIGKILL and
 * that neither sleeper is still listed.
 */
#include "base/Descendants.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "wait_bound.h"

namespace vornix {
namespace {

// A shell that starts two sleepers and waits for them: one child, two grandchildren.
pid_t StartFamily() {
  const pid_t shell = fork();
  if (shell == 0) {
    execl("/bin/sh", "sh", "-c", "sleep 300 & sleep 300 & wait", static_cast<char*>(nullptr));
    // If exec fails, the child leaves with _exit, which skips the atexit handlers and stdio
    // buffers it inherited from the fork.
    _exit(127);
  }
  return shell;
}

// Polls until `shell` has two children; they appear once the shell has started them.
std::vector<pid_t> GrandchildrenOf(pid_t shell) {
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kWaitBound;
  std::vector<pid_t> found = DescendantsOf(shell);
  // The loop stops at two or at the deadline; fewer than two is left to the caller's size
  // assertion to report.
  while (found.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = DescendantsOf(shell);
  }
  return found;
}

TEST(Descendants, KillingDescendantsTakesChildrenAndGrandchildren) {
  const pid_t shell = StartFamily();
  ASSERT_GT(shell, 0);
  const std::vector<pid_t> grandchildren = GrandchildrenOf(shell);
  ASSERT_EQ(grandchildren.size(), 2U);
  const std::vector<pid_t> all = DescendantsOf(getpid());
  for (const pid_t expected : {shell, grandchildren[0], grandchildren[1]}) {
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected;
  }

  KillDescendants();
  int status = 0;
  // waitpid both confirms the signal and reaps the shell, so it does not linger as a zombie.
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const pid_t grandchild : grandchildren) {
    const std::vector<pid_t> left = DescendantsOf(getpid());
    EXPECT_EQ(std::find(left.begin(), left.end(), grandchild), left.end()) << grandchild;
  }
}

}  // namespace
}  // namespace vornix
