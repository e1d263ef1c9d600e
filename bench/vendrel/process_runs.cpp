// exec through the daemon, and the same starts done directly by this process as the reference.
#include "common/base64.hpp"
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

#include <array>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed to posix_spawn so the child inherits it.
extern char** environ;

namespace bench::vendrel {

namespace json = boost::json;

namespace {

// The four streams of one started process, named by the client.
struct ProcessStreams {
    std::string input;
    std::string control;
    std::string output;
    std::string errors;

    // The ids come from the session in a fixed order: stdin, control, stdout, stderr.
    explicit ProcessStreams(RpcSession& session)
        : input(session.new_id("stdin")), control(session.new_id("control")), output(session.new_id("stdout")),
          errors(session.new_id("stderr"))
    {
    }
};

void call_exec(RpcSession& session, const std::string& request, const ProcessStreams& streams,
               std::string_view executable, json::array arguments, bool pty)
{
    // null asks for pipes; a terminal is 24 rows by 80 columns with echo on.
    json::value terminal = nullptr;
    if (pty)
        terminal = json::object{{"rows", 24}, {"cols", 80}, {"echo", true}};
    // No working directory is given and the environment is inherited, so each run differs only in
    // program, arguments and streams.
    session.call(request, exec_service, "exec",
                 {{"executablePath", executable},
                  {"arguments", std::move(arguments)},
                  {"workingDirectoryPath", nullptr},
                  {"environment", {{"type", "Inherit"}}},
                  {"stdin", streams.input},
                  {"control", streams.control},
                  {"stdout", streams.output},
                  {"stderr", streams.errors},
                  {"pty", std::move(terminal)}});
}

// Follows one process to its end: the exit status arrives on the deferred stream the call's result
// names, the output streams close. `on_message` sees every other message first.
class ProcessEnd {
public:
    // Keeps streams by reference, so the ProcessStreams must outlive this object.
    ProcessEnd(RpcSession& session, std::string request, const ProcessStreams& streams)
        : session_(session), request_(std::move(request)), streams_(streams)
    {
    }

    // Takes one message; true once the status has arrived and both output streams have ended.
    bool take(const RpcMessage& message)
    {
        // The result names the stream that carries the exit status. Two credits let through its
        // one status item and its close.
        if (message.id == request_) {
            exit_stream_ = call_result(message).at("exitCode").as_string();
            session_.grant(exit_stream_, 2);
        } else if (message.is("stream_data", exit_stream_)) {
            // The status time is taken when the status arrives, which can be before the output
            // streams close.
            status_ = message.member("data");
            status_time_ = Clock::now();
        } else if (message.is("stream_closed", exit_stream_)) {
            // A close of the exit stream before any status means the status could not be reported.
            if (status_.is_null())
                throw std::runtime_error("exit status failed: " + std::string(message.text()));
            exit_closed_ = true;
        } else if (message.is("stream_closed", streams_.output)) {
            output_closed_ = true;
        } else if (message.is("stream_closed", streams_.errors)) {
            errors_closed_ = true;
        }
        return exit_closed_ && output_closed_ && errors_closed_;
    }

    Clock::time_point status_time() const { return status_time_; }

private:
    RpcSession& session_;
    std::string request_;
    const ProcessStreams& streams_;
    // Until the call's result sets the real id, messages are compared against this text.
    std::string exit_stream_ = "(not yet known)";
    json::value status_;
    Clock::time_point status_time_;
    bool exit_closed_ = false;
    bool output_closed_ = false;
    bool errors_closed_ = false;
};

// Takes an errno value, or 0 for success, and throws a nonzero value as a std::system_error
// labelled with what.
void check(int status, const char* what)
{
    if (status != 0)
        throw std::system_error(status, std::generic_category(), what);
}

// The reference for exec with pipes: three pipes are made, /bin/true starts with them as standard
// input, output and error, and the child is reaped.
void spawn_with_pipes()
{
    std::array<std::array<int, 2>, 3> pipes{};
    // O_CLOEXEC keeps every pipe end out of the child except the copies dup2 makes on 0, 1 and 2,
    // which do not carry the flag.
    for (auto& ends : pipes)
        check(::pipe2(ends.data(), O_CLOEXEC) == 0 ? 0 : errno, "pipe2");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
    // posix_spawn takes char* arguments, so the name is kept in a writable array.
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    check(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), "posix_spawn");
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent closes all six ends, including the ones it could use, since the child's output is
    // never read.
    for (auto& ends : pipes)
        for (const int end : ends)
            ::close(end);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The reference for exec with a terminal. forkpty gives the child a new terminal as its standard
// streams; the child execs /bin/true or exits with 127, and the parent reaps it before closing the
// master side.
void spawn_with_terminal()
{
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    check(pid < 0 ? errno : 0, "forkpty");
    if (pid == 0) {
        ::execl("/bin/true", "/bin/true", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
}

void print_latencies(std::vector<double>& micros, const Interval& interval)
{
    // Client cores are read before the quantiles are computed.
    const double client_cores = interval.client_cores();
    const double median = quantile(micros, 0.5);
    print_result({{"median_us", median}, {"p99_us", quantile(micros, 0.99)}, {"client_cores", client_cores}});
}

} // namespace

// Times exec of /bin/true through the daemon, once per call over one session. Each time runs from
// before the call to the arrival of the exit status, not to the streams' close. The interval
// starts before the session is set up.
void exec_true(const Options& options)
{
    const auto calls = options.number("calls");
    const bool pty = options.flag("pty");
    std::vector<double> micros;
    const Interval interval;
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        for (std::uint64_t i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            const auto request = session.new_id("exec");
            const ProcessStreams streams(session);
            call_exec(session, request, streams, "/bin/true", {}, pty);
            // Standard input is closed at once. 64 credits on each output stream let both streams
            // end without further grants.
            session.close_stream(streams.input);
            session.grant(streams.output, 64);
            session.grant(streams.errors, 64);
            ProcessEnd end(session, request, streams);
            while (!end.take(co_await session.next())) {
            }
            micros.push_back(std::chrono::duration<double, std::micro>(end.status_time() - start).count());
            // The control stream is closed only after the process has ended.
            session.close_stream(streams.control);
        }
    });
    print_latencies(micros, interval);
}

// Runs head -c bytes /dev/zero through the daemon and counts the decoded bytes on its output
// stream; any other total throws.
void exec_output(const Options& options)
{
    const auto bytes = options.number("bytes");
    run_transfer(static_cast<std::uint16_t>(options.number("port")),
                 [&](RpcSession& session) -> asio::awaitable<std::uint64_t> {
                     const auto request = session.new_id("exec");
                     const ProcessStreams streams(session);
                     call_exec(session, request, streams, "/usr/bin/head",
                               {"-c", std::to_string(bytes), "/dev/zero"}, false);
                     session.close_stream(streams.input);
                     session.grant(streams.errors, 64);
                     // The window keeps up the output stream's credit and is told of each item
                     // consumed.
                     CreditWindow credit(session, streams.output);
                     ProcessEnd end(session, request, streams);
                     std::string decoded;
                     std::uint64_t received = 0;
                     for (;;) {
                         const auto message = co_await session.next();
                         // Output items are counted here and never reach ProcessEnd; every other
                         // message does.
                         if (message.is("stream_data", streams.output)) {
                             credit.consumed();
                             received += base64_decode(message.chunk(), decoded);
                         } else if (end.take(message)) {
                             break;
                         }
                     }
                     session.close_stream(streams.control);
                     if (received != bytes)
                         throw std::runtime_error("received " + std::to_string(received) + " bytes");
                     co_return received;
                 });
}

// The same /bin/true starts done by this process, each timed in microseconds from start until the
// child is reaped.
void spawn_true(const Options& options)
{
    const auto calls = options.number("calls");
    const auto spawn = options.flag("pty") ? spawn_with_terminal : spawn_with_pipes;
    std::vector<double> micros;
    const Interval interval;
    for (std::uint64_t i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        spawn();
        micros.push_back(seconds_since(start) * 1e6);
    }
    print_latencies(micros, interval);
}

} // namespace bench::vendrel
