/*
 * Starts real programs through ProcessExecutor and inspects what they write and how they end. Each
 * test builds a Command with test_support::command and starts it with spawn, which gives separate
 * pipes for input, output and error, or with spawn_pty, where one terminal carries all three. The
 * child is driven inside a coroutine that test_support::run completes on the calling thread, and
 * finish collects the output and the exit status. The EitherStart and Environment suites repeat
 * each check for both kinds of start. Start failures are compared through error_chain, which lists
 * the outer text and then its nested causes, and terminal output ends lines with "\r\n".
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/os_error.hpp"
#include "exec/process_executor.hpp"
#include "exec_test_support.hpp"

namespace vendrel::exec {
namespace {

using namespace test_support;

// finish drops the child's input first, so a program that reads standard input sees end of file
// and exits.
asio::awaitable<Finished> run_with_pipes(Command command)
{
    co_return co_await finish(co_await ProcessExecutor().spawn(std::move(command)));
}

// These defaults of 24 rows, 80 columns and echo on match test_support::start.
asio::awaitable<Finished> run_in_terminal(Command command, PtyOptions options = {24, 80, true})
{
    co_return co_await finish(co_await ProcessExecutor().spawn_pty(std::move(command), options));
}

TEST(Pipes, EchoWritesItsArgumentsAndExitsWithZero)
{
    const auto finished = run(run_with_pipes(command("/bin/echo", {"hi"})));
    EXPECT_EQ(finished.output, "hi\n");
    EXPECT_EQ(finished.error_output, "");
    EXPECT_EQ(finished.status.code, 0);
}

TEST(Pipes, StandardErrorAndExitCodeAreSeparate)
{
    // Only a pipes start has a separate error_output handle, so "err" stays out of output here.
    const auto finished = run(run_with_pipes(command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"})));
    EXPECT_EQ(finished.output, "out\n");
    EXPECT_EQ(finished.error_output, "err\n");
    EXPECT_EQ(finished.status.code, 3);
}

TEST(Pipes, StandardInputReachesTheChildUnchanged)
{
    // The explicit length of 10 keeps the leading NUL, and 0xff and 0x80 are not valid UTF-8 on
    // their own, so the child must receive raw bytes.
    const std::string bytes("\x00\xff\x80 bytes\n", 10);
    const auto finished = run([](Command cat, std::string bytes) -> asio::awaitable<Finished> {
        auto handles = co_await ProcessExecutor().spawn(cat);
        // The write comes before finish, whose closing of the input lets cat reach end of file and
        // exit.
        co_await write_text(*handles.input, bytes);
        co_return co_await finish(std::move(handles));
    }(command("cat"), bytes));
    EXPECT_EQ(finished.output, std::string("\x00\xff\x80 bytes\n", 10));
}

TEST(Pipes, MissingProgramFailsTheStartWithTheSystemError)
{
    try {
        run(ProcessExecutor().spawn(command("/nonexistent/program")));
        FAIL() << "the start succeeded";
    } catch (const std::exception& error) {
        // The outer text is the command's describe form, and the cause is the system error ENOENT,
        // which is number 2.
        EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{
                "Failed to execute \"/nonexistent/program\" (cwd None, arguments [], env Inherit)",
                "No such file or directory (os error 2)"}));
    }
}

TEST(Pipes, MissingDirectoryFailsTheStart)
{
    auto missing = command("/bin/true");
    missing.current_dir = "/nonexistent/dir";
    try {
        run(ProcessExecutor().spawn(missing));
        FAIL() << "the start succeeded";
    } catch (const std::exception& error) {
        // The cause is the same ENOENT as for a missing program, so only the outer text's cwd
        // shows that the directory was at fault.
        EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{
                "Failed to execute \"/bin/true\" (cwd Some(\"/nonexistent/dir\"), arguments [], env Inherit)",
                "No such file or directory (os error 2)"}));
    }
}

TEST(Pipes, ANulByteFailsTheStartBeforeAnythingRuns)
{
    try {
        // An argument with a NUL cannot be passed as a C string, and here the cause names no
        // position, unlike the terminal case below.
        run(ProcessExecutor().spawn(command("/bin/echo", {std::string("a\0b", 3)})));
        FAIL() << "the start succeeded";
    } catch (const std::exception& error) {
        EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{
                "Failed to execute \"/bin/echo\" (cwd None, arguments [\"a\\0b\"], env Inherit)",
                "nul byte found in provided data"}));
    }
}

// Both kinds of start: with pipes, and in a terminal.
class EitherStart : public ::testing::TestWithParam<bool> { };

// The name generator turns the parameters false and true into the readable names Pipes and
// Terminal.
INSTANTIATE_TEST_SUITE_P(Kinds, EitherStart, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& kind) { return kind.param ? "Terminal" : "Pipes"; });

asio::awaitable<Finished> run_started(Command command, bool terminal)
{
    co_return co_await finish(co_await start(std::move(command), terminal));
}

TEST_P(EitherStart, WorkingDirectoryIsUsed)
{
    auto pwd = command("/bin/pwd");
    pwd.current_dir = "/usr";
    // In a terminal the newline arrives as CR LF.
    EXPECT_EQ(run(run_started(pwd, GetParam())).output, GetParam() ? "/usr\r\n" : "/usr\n");
}

TEST(Pipes, ProgramNameIsTheChildsFirstArgument)
{
    // cmdline holds each argument followed by a NUL: "cat" (3) + NUL (1) + "/proc/self/cmdline"
    // (18) + NUL (1) = 23 bytes. The first argument is the program exactly as given, not a
    // resolved path.
    EXPECT_EQ(run(run_with_pipes(command("cat", {"/proc/self/cmdline"}))).output,
        std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST(Pipes, NoShellInterpretsTheArguments)
{
    // echo receives each word literally, so there is no variable expansion, globbing, command
    // separation or substitution.
    EXPECT_EQ(
        run(run_with_pipes(command("/bin/echo", {"$HOME", "*", "a;b", "`x`"}))).output, "$HOME * a;b `x`\n");
}

// The entries are descriptor numbers as text, so a child holding only its standard descriptors
// gives {"0", "1", "2"}.
std::set<std::string> open_descriptors(pid_t pid)
{
    std::set<std::string> names;
    const auto directory = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename());
    return names;
}

// The daemon's descriptors (sockets, terminals of other children, log files)
// must not leak into a child, even those opened without close-on-exec.
TEST_P(EitherStart, ChildInheritsOnlyItsStandardDescriptors)
{
    const int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    // The descriptor must lie beyond 0 to 2, so that its absence in the child means something.
    ASSERT_GE(leaked, 3);
    const auto listing = run([](Command sleep, bool terminal) -> asio::awaitable<std::set<std::string>> {
        auto handles = co_await start(sleep, terminal);
        // The program's loader briefly opens its libraries; wait for that to pass.
        auto names = open_descriptors(handles.pid);
        // The listing is polled every 10 ms for up to 1000 attempts (about 10 s). If it never
        // shrinks to three, the last listing fails the comparison below.
        for (int attempt = 0; attempt < 1000 && names.size() > 3; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            names = open_descriptors(handles.pid);
        }
        // sleep would otherwise run for 10 s, and the wait collects it.
        co_await handles.child->kill();
        co_await handles.child->wait();
        co_return names;
    }(command("/bin/sleep", {"10"}), GetParam()));
    // Closing only after run keeps the descriptor open for the whole start.
    close(leaked);
    EXPECT_EQ(listing, (std::set<std::string>{"0", "1", "2"}));
}

// The signal set of a line such as "SigIgn:\t0000000000001000" in /proc/PID/status.
std::uint64_t signal_set(const std::string& status, const std::string& key)
{
    // Searching with the leading newline matches the key only at the start of a line. The value
    // begins after the newline, the colon and the tab, so for "SigIgn" (6 characters) it starts 9
    // characters past the match, and 16 hex digits are parsed.
    const auto line = status.find("\n" + key + ":\t");
    if (line == std::string::npos) throw std::runtime_error("no " + key + " line in: " + status);
    return std::stoull(status.substr(line + key.size() + 3, 16), nullptr, 16);
}

// A daemon ignores SIGPIPE and may block signals in its threads; a child
// must start with neither. Other ignored signals the daemon inherited (nohup,
// a shell's trap) are the caller's choice and pass on like any exec.
TEST_P(EitherStart, ChildStartsWithDefaultSignalState)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    // run drives the start on this thread, so the child is made while this thread blocks SIGUSR1
    // and the process ignores SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto previous_pipe = signal(SIGPIPE, SIG_IGN);
    const auto status = run(run_started(command("/bin/cat", {"/proc/self/status"}), GetParam())).output;
    // Both are restored so that later tests start from the usual state.
    signal(SIGPIPE, previous_pipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The whole blocked set must be empty, not only SIGUSR1.
    EXPECT_EQ(signal_set(status, "SigBlk"), 0u);
    // Signal n is bit n-1 of the set. Only SIGPIPE's bit is checked, because other ignored signals
    // pass on.
    EXPECT_EQ(signal_set(status, "SigIgn") & (std::uint64_t { 1 } << (SIGPIPE - 1)), 0u);
}

struct EnvCase {
    EnvMode mode;
    std::set<std::string> expected; // entries the child must have
    bool exact; // no other entries
};

EnvCase env_case(
    EnvMode::Kind kind, std::map<std::string, std::string> value, std::set<std::string> expected, bool exact)
{
    EnvCase result;
    result.mode.kind = kind;
    result.mode.value = std::move(value);
    result.expected = std::move(expected);
    result.exact = exact;
    return result;
}

class Environment : public ::testing::TestWithParam<std::tuple<EnvCase, bool>> {
protected:
    // These are set once for the suite, with overwrite on, so that Inherit and Merge have known
    // daemon values to find.
    static void SetUpTestSuite()
    {
        setenv("EXEC_TEST_KEPT", "daemon", 1);
        setenv("EXEC_TEST_OVERWRITTEN", "daemon", 1);
    }
};

// A trailing '\r' is dropped so that terminal and pipe output compare the same. Empty lines are
// skipped, and the set loses order and duplicates.
std::set<std::string> lines_of(const std::string& text)
{
    std::set<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(line);
        start = end + 1;
    }
    return lines;
}

TEST_P(Environment, ChildSeesTheEnvironmentOfItsMode)
{
    const auto& [env_case, terminal] = GetParam();
    // A bare name: with Clear and Replace the daemon's PATH finds it.
    auto env_command = command("env");
    env_command.env = env_case.mode;
    const auto finished
        = run(terminal ? run_in_terminal(env_command) : run_with_pipes(env_command)); // not awaited here
    EXPECT_EQ(finished.status.code, 0) << finished.output;
    const auto lines = lines_of(finished.output);
    // Every expected entry must appear. With exact, every line must also be expected, so Clear
    // allows no lines at all.
    for (const auto& entry : env_case.expected) EXPECT_TRUE(lines.contains(entry)) << entry;
    for (const auto& line : lines) {
        if (env_case.exact) {
            EXPECT_TRUE(env_case.expected.contains(line)) << line;
        }
    }
}

// Four modes times both kinds of start give 8 instances. Merge adds A, keeps EXEC_TEST_KEPT and
// replaces EXEC_TEST_OVERWRITTEN with the call's value, while Replace leaves only A.
INSTANTIATE_TEST_SUITE_P(Modes, Environment,
    ::testing::Combine(::testing::Values(env_case(EnvMode::Kind::Clear, {}, {}, true),
                           env_case(EnvMode::Kind::Inherit, {},
                               {"EXEC_TEST_KEPT=daemon", "EXEC_TEST_OVERWRITTEN=daemon"}, false),
                           env_case(EnvMode::Kind::Replace, {{"A", "1"}}, {"A=1"}, true),
                           env_case(EnvMode::Kind::Merge, {{"A", "1"}, {"EXEC_TEST_OVERWRITTEN", "call"}},
                               {"A=1", "EXEC_TEST_KEPT=daemon", "EXEC_TEST_OVERWRITTEN=call"}, false)),
        ::testing::Bool()));

TEST(Pipes, ReplacedPathIsSearchedForABareName)
{
    auto env_command = command("env");
    env_command.env = {EnvMode::Kind::Replace, {{"PATH", "/nonexistent"}}};
    // Once Replace supplies PATH, the bare name is looked up only in /nonexistent, so the start
    // fails.
    EXPECT_THROW(run(ProcessExecutor().spawn(env_command)), std::exception);
}

TEST(Terminal, OutputAndErrorsShareTheTerminal)
{
    // One terminal carries both streams, so the two lines arrive in order in output, each ending
    // in CR LF.
    const auto finished = run(run_in_terminal(command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"})));
    EXPECT_EQ(finished.output, "out\r\nerr\r\n");
    EXPECT_EQ(finished.status.code, 3);
}

struct TerminalFailure {
    Command command;
    std::string line;
};

class TerminalChildFailure : public ::testing::TestWithParam<TerminalFailure> { };

// A terminal start does not throw for these failures. The child writes a single line to the
// terminal and exits with 127.
TEST_P(TerminalChildFailure, ChildWritesOneLineAndExitsWith127)
{
    const auto finished = run(run_in_terminal(GetParam().command));
    EXPECT_EQ(finished.output, GetParam().line);
    EXPECT_EQ(finished.status.code, 127);
}

Command in_directory(std::string directory)
{
    auto result = command("/bin/true");
    result.current_dir = std::move(directory);
    return result;
}

Command with_variable(std::string name)
{
    auto result = command("/bin/true");
    result.env = {EnvMode::Kind::Merge, {{std::move(name), "1"}}};
    return result;
}

// The cases cover a missing absolute path, a bare name not found on PATH, a directory (EACCES), a
// missing directory, a 4096-character directory name (ENAMETOOLONG), and a variable name
// containing '=', which is rejected with EINVAL. Each failing step has its own message form.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalChildFailure,
    ::testing::Values(TerminalFailure{command("/nonexistent/program"),
                          "Failed to execute execvp for /nonexistent/program: ENOENT\r\n"},
        TerminalFailure{command("no-such-program-anywhere"),
            "Failed to execute execvp for no-such-program-anywhere: ENOENT\r\n"},
        TerminalFailure{command("/etc"), "Failed to execute execvp for /etc: EACCES\r\n"},
        TerminalFailure{in_directory("/nonexistent/dir"),
            "Failed to change current dir to [/nonexistent/dir]: ENOENT\r\n"},
        TerminalFailure{in_directory(std::string(4096, 'd')),
            "Failed to change current dir to [" + std::string(4096, 'd') + "]: ENAMETOOLONG\r\n"},
        TerminalFailure{with_variable("A=B"),
            "Failed to set environment variable \"A=B\": Invalid argument (os error 22)\r\n"}));

// What forkpty's child gets: a session of its own whose controlling terminal
// is the new terminal, which is also its standard input.
TEST(Terminal, ChildLeadsASessionWithItsTerminalAsControllingTerminal)
{
    const auto [pid, finished] = run([](Command sh) -> asio::awaitable<std::pair<pid_t, Finished>> {
        auto handles = co_await start(sh, true);
        // The pid is kept before finish consumes the handles.
        const pid_t pid = handles.pid;
        auto finished = co_await finish(std::move(handles));
        co_return std::pair(pid, std::move(finished));
    }(command("/bin/sh",
        {"-c", "read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo \"$$ $sid\"; tty; exec 3</dev/tty && echo opened"})));
    EXPECT_EQ(finished.status.code, 0) << finished.output;
    // The session id must equal the shell's pid, which makes the shell the session leader.
    EXPECT_THAT(finished.output,
        ::testing::MatchesRegex(std::to_string(pid) + " " + std::to_string(pid) + "\r\n/dev/pts/[0-9]+\r\nopened\r\n"));
}

TEST(Terminal, ANulByteFailsTheStartWithItsPosition)
{
    // A terminal start names which string held the NUL in its outer text and gives the position in
    // the cause.
    const std::vector<std::pair<Command, std::string>> cases = {
        {command(std::string("/bin/\0x", 7)), "Program path string cannot contain 0 byte"},
        {command("/bin/echo", {std::string("a\0", 2)}), "Argument string cannot contain 0 byte"},
    };
    for (const auto& [nul_command, text] : cases) {
        try {
            run(ProcessExecutor().spawn_pty(nul_command, {24, 80, true}));
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the next case.
            ADD_FAILURE() << text;
        } catch (const std::exception& error) {
            const auto chain = error_chain(error);
            ASSERT_EQ(chain.size(), 2U);
            EXPECT_EQ(chain[0], text);
            EXPECT_THAT(chain[1], ::testing::StartsWith("nul byte found in provided data at position: "));
        }
    }
}

TEST(Terminal, ResizeIsSeenByTheChild)
{
    const auto sizes
        = run([](Command stty, std::string first_size, std::string newline) -> asio::awaitable<std::string> {
              auto handles = co_await ProcessExecutor().spawn_pty(stty, {24, 80, true});
              // Waiting for the first size makes sure the first stty ran before the resize. The
              // newline then ends read, and with echo on it appears as "\r\n" between the two
              // sizes.
              auto before = co_await read_until(*handles.output, first_size);
              handles.pty->resize(30, 100);
              co_await write_text(*handles.input, newline);
              auto after = co_await read_all(*handles.output);
              co_await handles.child->wait();
              co_return before + after;
          }(command("/bin/sh", {"-c", "stty size; read x; stty size"}), "24 80\r\n", "\n"));
    EXPECT_EQ(sizes, "24 80\r\n\r\n30 100\r\n");
}

TEST(Terminal, EchoCanBeSwitchedOff)
{
    // With echo on, the terminal shows the typed line and head then prints it again, giving two
    // copies. With echo off only head's copy appears.
    for (const bool echo : {true, false}) {
        const auto output
            = run([](Command head, bool echo, std::string line) -> asio::awaitable<std::string> {
                  auto handles = co_await ProcessExecutor().spawn_pty(head, {24, 80, echo});
                  co_await write_text(*handles.input, line);
                  const auto text = co_await read_all(*handles.output);
                  co_await handles.child->wait();
                  co_return text;
              }(command("/bin/head", {"-n", "1"}), echo, "hello\n"));
        EXPECT_EQ(output, echo ? "hello\r\nhello\r\n" : "hello\r\n") << "echo " << echo;
    }
}

// Once both handles of the terminal are released its descriptor number may be
// reused by anything; a resize must not reach that.
TEST(Terminal, ResizeAfterTheTerminalClosedFails)
{
    const auto failure = run([](Command sleep) -> asio::awaitable<int> {
        auto handles = co_await ProcessExecutor().spawn_pty(sleep, {24, 80, true});
        handles.input.reset();
        handles.output.reset();
        const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC); // most likely takes the number back
        int error = 0;
        try {
            // The pty handle must report EBADF instead of resizing whatever now holds the number.
            handles.pty->resize(1, 1);
        } catch (const OsError& failure) {
            error = failure.code().value();
        }
        if (reused >= 0) close(reused);
        // sleep would still be running, so it is killed and collected.
        co_await handles.child->kill();
        co_await handles.child->wait();
        co_return error;
    }(command("/bin/sleep", {"10"})));
    EXPECT_EQ(failure, EBADF);
}

} // namespace
} // namespace vendrel::exec
