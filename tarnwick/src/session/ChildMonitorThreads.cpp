// LLDB (16) starts a thread for every child process it launches (the debug server of each launch or
// attach, each shell command) to wait for the child's exit, and drops the thread's handle without
// joining or detaching it: each such thread would keep its stack after it ends, for as long as the
// program runs, with every library's thread-local storage in it (glog's 30 KB message buffer
// among them). The thread names itself first thing, and this program's definition of
// pthread_setname_np, which the dynamic linker binds LLDB's call to, detaches it there, so that
// its stack is given back when it ends.
#include "session/ChildMonitorThreads.h"

#include <dlfcn.h>
#include <pthread.h>

namespace vornix {

namespace {

constexpr std::string_view kNamePrefix = "<lldb.host.wait4(pid=";
constexpr std::string_view kNameSuffix = ")>";

using SetThreadName = int (*)(pthread_t, const char*);

SetThreadName SystemSetThreadName() {
  static const auto system = reinterpret_cast<SetThreadName>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  return system;
}

}  // namespace

bool IsChildMonitorThreadName(std::string_view name) {
  if (!name.ends_with(kNameSuffix)) {
    return false;
  }
  name.remove_suffix(kNameSuffix.size());
  const size_t digits_start = name.find_last_not_of("0123456789") + 1;
  if (digits_start == name.size()) {
    return false;
  }
  name.remove_suffix(name.size() - digits_start);
  return !name.empty() && kNamePrefix.ends_with(name);
}

}  // namespace vornix

extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  if (pthread_equal(thread, pthread_self()) != 0 && vornix::IsChildMonitorThreadName(name)) {
    pthread_detach(thread);
  }
  return vornix::SystemSetThreadName()(thread, name);
}
