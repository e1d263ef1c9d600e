#include "exec/child_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "exec/child_reaper.hpp"
#include "exec/os_error.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace vendrel::exec {
namespace {

// Enough for the child's steps, the C library's calls and, in instrumented builds, the
// sanitizer's bookkeeping; only the pages a child touches are ever backed by memory.
constexpr std::size_t child_stack_size = 128 * 1024;

// The stack the children of one thread run on until they exec. The thread waits for each child
// before it can start another, so one stack serves them all. The page below it is inaccessible:
// an overflow faults instead of writing over whatever lies there.
class ChildStack {
public:
    ChildStack()
        : guard_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* region = mmap(nullptr, guard_ + child_stack_size, PROT_NONE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (region == MAP_FAILED) throw_last_os_error();
        region_ = static_cast<char*>(region);
        if (mprotect(bottom(), child_stack_size, PROT_READ | PROT_WRITE) != 0) {
            const int error = errno;
            munmap(region_, guard_ + child_stack_size);
            throw OsError(error);
        }
    }
    ~ChildStack() { munmap(region_, guard_ + child_stack_size); }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    char* bottom() const { return region_ + guard_; }
    char* top() const { return bottom() + child_stack_size; }

private:
    std::size_t guard_;
    char* region_ = nullptr;
};

// Blocks every signal in the starting thread, so that no handler of the daemon runs in the
// child, on the child's stack and the daemon's memory, before the child has reset them.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps the bounds of the thread's stack, and the child runs with the starting
// thread's bookkeeping (it shares its memory) on another stack. Announcing the switch before the
// child runs makes the sanitizer judge by the stack pointer which of the two is in use; once the
// child has gone the thread's own stack is made current again, and the poison the child's frames
// left on its stack is cleared for the next child.
class SanitizerStackSwitch {
public:
    explicit SanitizerStackSwitch(const ChildStack& stack)
        : stack_(stack)
    {
        __sanitizer_start_switch_fiber(&fake_stack_, stack.bottom(), child_stack_size);
    }
    ~SanitizerStackSwitch()
    {
        const void* own_bottom = nullptr;
        std::size_t own_size = 0;
        __sanitizer_finish_switch_fiber(fake_stack_, &own_bottom, &own_size);
        __sanitizer_start_switch_fiber(&fake_stack_, own_bottom, own_size);
        __sanitizer_finish_switch_fiber(fake_stack_, nullptr, nullptr);
        ASAN_UNPOISON_MEMORY_REGION(stack_.bottom(), child_stack_size);
    }
    SanitizerStackSwitch(const SanitizerStackSwitch&) = delete;
    SanitizerStackSwitch& operator=(const SanitizerStackSwitch&) = delete;

private:
    const ChildStack& stack_;
    void* fake_stack_ = nullptr;
};
#else
class SanitizerStackSwitch {
public:
    explicit SanitizerStackSwitch(const ChildStack&) { }
};
#endif

// What the child reads, and where it leaves its error; it lives on the starting thread's stack,
// which stays in place while the child runs.
struct ChildArguments {
    const LaunchPlan& plan;
    const ChildStdio& stdio;
    int error = 0;
};

int run_child(void* arguments)
{
    auto& child = *static_cast<ChildArguments*>(arguments);
    child.plan.run_in_child(child.stdio, child.error);
}

// A child that failed before it executed its program has ended, or is about to.
void collect_failed(pid_t pid, int pidfd) noexcept
{
    close(pidfd);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
}

} // namespace

StartedChild::StartedChild(StartedChild&& other) noexcept
    : pid_(other.pid_)
    , pidfd_(std::exchange(other.pidfd_, -1))
{
}

StartedChild::~StartedChild()
{
    if (pidfd_ < 0) return;
    close(pidfd_);
    ChildReaper::instance().release(pid_);
}

int StartedChild::take_pidfd()
{
    return std::exchange(pidfd_, -1);
}

StartedChild start_child(const LaunchPlan& plan, const ChildStdio& stdio)
{
    thread_local ChildStack stack; // unmapped when the thread ends
    ChildArguments arguments{plan, stdio};
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;
    {
        const SignalsBlocked blocked;
        const SanitizerStackSwitch switched(stack);
        pid = clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &arguments, &pidfd);
        error = errno;
    }
    if (pid < 0) throw OsError(error);
    if (arguments.error != 0) {
        collect_failed(pid, pidfd);
        throw OsError(arguments.error);
    }
    return StartedChild(pid, pidfd);
}

} // namespace vendrel::exec
