#include "exec/process_executor.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include "exec/child_start.hpp"
#include "exec/launch_plan.hpp"
#include "exec/os_error.hpp"
#include "logging/failure.hpp"
#include "logging/logging.hpp"
#include "util/blocking_pool.hpp"

namespace vendrel::exec {
namespace {

namespace asio = boost::asio;

// An owned descriptor, closed on release unless handed on.
class Fd {
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct Pipe {
    Fd read;
    Fd write;

    static Pipe create()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw_last_os_error();
        return Pipe{Fd(ends[0]), Fd(ends[1])};
    }
};

// A new pseudo-terminal: the master side stays with the daemon, the slave side
// goes to the child.
struct Terminal {
    Fd master;
    Fd slave;

    static Terminal open(const PtyOptions& options)
    {
        winsize size{options.rows, options.cols, 0, 0};
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw_last_os_error();
        Terminal terminal{Fd(master), Fd(slave)};
        if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slave, F_SETFD, FD_CLOEXEC) != 0)
            throw_last_os_error();
        return terminal;
    }
};

std::shared_ptr<Descriptor> make_descriptor(const asio::any_io_executor& executor, Fd& fd)
{
    auto descriptor = std::make_shared<Descriptor>(executor, fd.get());
    fd.release();
    return descriptor;
}

void disable_echo(int master)
{
    termios attributes{};
    if (tcgetattr(master, &attributes) != 0) throw_last_os_error();
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(master, TCSANOW, &attributes) != 0) throw_last_os_error();
}

// Starts the child on the blocking pool. The starting thread waits until the child has executed
// its program, and the system often lets the new program run on before it wakes that thread, for
// as long as the program's first time slice: no runtime thread may wait that long. The job owns
// the plan and the child's ends of its descriptors until the child has its own copies, so a call
// that goes away while its child starts leaves nothing behind that another start could meet.
// (Not a coroutine: the compiler mishandles a lambda that moves a coroutine's parameter.)
asio::awaitable<StartedChild> start_on_pool(
    std::shared_ptr<const LaunchPlan> plan, ChildStdio stdio, std::vector<Fd> child_ends)
{
    return util::run_blocking(
        [plan = std::move(plan), stdio, child_ends = std::move(child_ends)] { return start_child(*plan, stdio); });
}

asio::awaitable<ChildHandles> start_with_pipes(std::shared_ptr<const LaunchPlan> plan, const std::string& description)
{
    const auto executor = co_await asio::this_coro::executor;
    Pipe input = Pipe::create();
    Pipe output = Pipe::create();
    Pipe error_output = Pipe::create();
    const ChildStdio stdio{input.read.get(), output.write.get(), error_output.write.get()};
    std::vector<Fd> child_ends;
    child_ends.push_back(std::move(input.read));
    child_ends.push_back(std::move(output.write));
    child_ends.push_back(std::move(error_output.write));
    StartedChild started = co_await start_on_pool(std::move(plan), stdio, std::move(child_ends));
    auto child = adopt_child(executor, std::move(started), ChildProcess::Kind::Pipes);

    const pid_t pid = child->pid();
    logging::logger("exec::executor")->trace("Spawned pid {} for {}", pid, description);
    ChildHandles handles;
    handles.input = make_descriptor(executor, input.write);
    handles.output = make_descriptor(executor, output.read);
    handles.error_output = make_descriptor(executor, error_output.read);
    handles.child = std::move(child);
    handles.pid = pid;
    co_return handles;
}

} // namespace

asio::awaitable<ChildHandles> ProcessExecutor::spawn(Command command)
{
    logging::logger("exec::executor")->trace("Spawn {}", debug_form(command));
    const std::string description = describe(command);
    auto plan = std::make_shared<const LaunchPlan>(command, LaunchPlan::Kind::Pipes);
    try {
        co_return co_await start_with_pipes(std::move(plan), description);
    } catch (const std::exception&) {
        std::throw_with_nested(logging::Failure("Failed to execute " + description));
    }
}

asio::awaitable<ChildHandles> ProcessExecutor::spawn_pty(Command command, PtyOptions options)
{
    logging::logger("exec::executor")
        ->trace("spawn_pty command={}, pty={}", debug_form(command), debug_form(options));
    auto plan = std::make_shared<const LaunchPlan>(command, LaunchPlan::Kind::Terminal);
    const auto executor = co_await asio::this_coro::executor;
    Terminal terminal = Terminal::open(options);
    // Switched off before the child starts, so that its program never sees the echo on.
    if (!options.echo) disable_echo(terminal.master.get());
    const ChildStdio stdio = ChildStdio::of_terminal(terminal.slave.get());
    std::vector<Fd> child_ends;
    child_ends.push_back(std::move(terminal.slave));
    StartedChild started = co_await start_on_pool(std::move(plan), stdio, std::move(child_ends));
    auto child = adopt_child(executor, std::move(started), ChildProcess::Kind::Terminal);
    try {
        // Nobody could talk to a child whose start failed here: it is killed.
        logging::logger("exec::unix")
            ->trace("{} Forked successfully, child pid is {}", command.program, child->pid());
        Fd second(fcntl(terminal.master.get(), F_DUPFD_CLOEXEC, 3));
        if (second.get() < 0) throw_last_os_error();
        ChildHandles handles;
        handles.input = make_descriptor(executor, terminal.master);
        handles.output = make_descriptor(executor, second);
        handles.pty = std::make_unique<PtyControl>(handles.input, handles.output);
        handles.pid = child->pid();
        handles.child = std::move(child);
        co_return handles;
    } catch (...) {
        child->signal(SIGKILL);
        throw;
    }
}

} // namespace vendrel::exec
