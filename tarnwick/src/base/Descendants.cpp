/*
 * Finds a process's descendants by reading /proc once: each numeric entry is a pid whose parent
 * comes from its stat file, the pairs form a parent-to-children multimap, and a walk from the
 * ancestor collects every process below it. KillDescendants sends SIGKILL to each descendant of
 * the current process, found from that one snapshot.
 */
#include "base/Descendants.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vornix {

namespace {

// The parent of `pid` from /proc/<pid>/stat, or 0 when it cannot be read (the process ended).
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold anything, blanks and parentheses included.
  const std::string::size_type name_end = text.rfind(')');
  if (name_end == std::string::npos) {
    return 0;
  }
  // After the name come the state and then the parent's pid: "12 (a b) S 7 ..." gives 7.
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return children;
  }
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" give no positive number, and names with trailing non-digits fail the
    // end check, so only process directories count.
    if (pid > 0 && *end == '\0') {
      children.emplace(ParentOf(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return children;
}

}  // namespace

std::vector<pid_t> DescendantsOf(pid_t ancestor) {
  const std::multimap<pid_t, pid_t> children = ChildrenByParent();
  std::vector<pid_t> found;
  std::vector<pid_t> parents{ancestor};
  // A stack of parents still to visit: each child found is both recorded and pushed, so
  // grandchildren and deeper levels are reached too.
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      found.push_back(child->second);
      parents.push_back(child->second);
    }
  }
  return found;
}

void KillDescendants() {
  for (const pid_t descendant : DescendantsOf(getpid())) {
    // Processes that ended or changed since the snapshot are not rechecked before the signal is
    // sent.
    kill(descendant, SIGKILL);
  }
}

}  // namespace vornix
