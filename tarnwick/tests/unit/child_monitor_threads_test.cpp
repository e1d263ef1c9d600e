#include "session/ChildMonitorThreads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>

namespace {

using vornix::IsChildMonitorThreadName;

TEST(ChildMonitorThreads, NamesTable) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"<lldb.host.wait4(pid=1234)>", true},
      {"ait4(pid=1234)>", true},    // the last 15 characters, as LLDB hands them over
      {"it4(pid=12345)>", true},
      {"4(pid=1234567)>", true},
      {"(pid=12345678)>", true},
      {"=123456789012)>", true},
      {"1234567890123)>", false},  // no name left before the number
      {"ait4(pid=)>", false},
      {"ait4(pid=12a4)>", false},
      {"ait4(pid=1234)", false},
      {"wait5(pid=123)>", false},
      {"intern-state", false},
      {"b-remote.async>", false},
      {"", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(IsChildMonitorThreadName(test.name), test.expected) << test.name;
  }
}

// A thread that gives itself `name`, then tells whether it is still joinable, as seen from
// another thread while it waits to be let go.
bool StaysJoinableAfterNaming(const std::string& name) {
  std::promise<void> named;
  std::promise<void> release;
  struct Steps {
    const std::string& name;
    std::promise<void>& named;
    std::shared_future<void> release;
  } steps{name, named, release.get_future().share()};
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* argument) -> void* {
        auto& steps = *static_cast<Steps*>(argument);
        // The steps are the caller's, and gone once it has seen the thread named.
        const std::shared_future<void> release = steps.release;
        pthread_setname_np(pthread_self(), steps.name.c_str());
        steps.named.set_value();
        release.wait();
        return nullptr;
      },
      &steps);
  named.get_future().wait();
  pthread_attr_t attributes;
  pthread_getattr_np(thread, &attributes);
  int state = 0;
  pthread_attr_getdetachstate(&attributes, &state);
  pthread_attr_destroy(&attributes);
  release.set_value();
  if (state == PTHREAD_CREATE_JOINABLE) {
    pthread_join(thread, nullptr);
  }
  return state == PTHREAD_CREATE_JOINABLE;
}

TEST(ChildMonitorThreads, MonitorThreadDetachesItselfWhenNamed) {
  EXPECT_FALSE(StaysJoinableAfterNaming("ait4(pid=4321)>"));
}

TEST(ChildMonitorThreads, OtherThreadsStayJoinable) { EXPECT_TRUE(StaysJoinableAfterNaming("intern-state")); }

}  // namespace
