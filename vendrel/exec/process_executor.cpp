#include "exec/process_executor.hpp"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exec/launch_plan.hpp"
#include "exec/os_error.hpp"
#include "logging/failure.hpp"
#include "logging/logging.hpp"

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

// Blocks every signal in the forking thread, so that no handler of the daemon
// can run in the child before the child has reset them.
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

asio::awaitable<ChildHandles> start_with_pipes(const LaunchPlan& plan, const std::string& description)
{
    const auto executor = co_await asio::this_coro::executor;
    Pipe input = Pipe::create();
    Pipe output = Pipe::create();
    Pipe error_output = Pipe::create();
    Pipe report = Pipe::create();
    pid_t pid = 0;
    {
        const SignalsBlocked blocked;
        pid = fork();
        if (pid == 0) {
            plan.run_in_child(
                {input.read.get(), output.write.get(), error_output.write.get()}, {report.write.get()});
        }
    }
    if (pid < 0) throw_last_os_error();
    auto child = adopt_child(executor, pid, ChildProcess::Kind::Pipes);
    input.read.reset();
    output.write.reset();
    error_output.write.reset();
    report.write.reset();

    // The report pipe closes on exec; before that a failing child writes its errno.
    Descriptor report_reader(executor, report.read.release());
    int child_error = 0;
    const auto [read_error, length] = co_await asio::async_read(
        report_reader, asio::buffer(&child_error, sizeof child_error), asio::as_tuple(asio::use_awaitable));
    if (length == sizeof child_error) throw OsError(child_error);
    if (read_error && read_error != asio::error::eof) throw boost::system::system_error(read_error);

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
    const LaunchPlan plan(command, LaunchPlan::Kind::Pipes);
    try {
        co_return co_await start_with_pipes(plan, description);
    } catch (const std::exception&) {
        std::throw_with_nested(logging::Failure("Failed to execute " + description));
    }
}

asio::awaitable<ChildHandles> ProcessExecutor::spawn_pty(Command command, PtyOptions options)
{
    logging::logger("exec::executor")
        ->trace("spawn_pty command={}, pty={}", debug_form(command), debug_form(options));
    const LaunchPlan plan(command, LaunchPlan::Kind::Terminal);
    const auto executor = co_await asio::this_coro::executor;
    winsize size{options.rows, options.cols, 0, 0};
    int master_fd = -1;
    pid_t pid = 0;
    {
        const SignalsBlocked blocked;
        pid = forkpty(&master_fd, nullptr, nullptr, &size);
        if (pid == 0) plan.run_in_child({}, {});
    }
    if (pid < 0) throw_last_os_error();
    Fd master(master_fd);
    fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    auto child = adopt_child(executor, pid, ChildProcess::Kind::Terminal);
    try {
        // Nobody could talk to a child whose start failed here: it is killed.
        if (!options.echo) disable_echo(master.get());
        logging::logger("exec::unix")->trace("{} Forked successfully, child pid is {}", command.program, pid);
        Fd second(fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
        if (second.get() < 0) throw_last_os_error();
        ChildHandles handles;
        handles.input = make_descriptor(executor, master);
        handles.output = make_descriptor(executor, second);
        handles.pty = std::make_unique<PtyControl>(handles.input, handles.output);
        handles.child = std::move(child);
        handles.pid = pid;
        co_return handles;
    } catch (...) {
        child->signal(SIGKILL);
        throw;
    }
}

} // namespace vendrel::exec
