#include "vendrel/limit_server/child.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>

extern char** environ;

namespace bench::vendrel::limit {

namespace {

void check(int status, const char* what)
{
    if (status != 0)
        throw std::system_error(status, std::generic_category(), what);
}

void check_call(bool ok, const char* what)
{
    if (!ok)
        throw std::system_error(errno, std::generic_category(), what);
}

// The attributes and file actions of one posix_spawn call.
class SpawnPlan {
public:
    SpawnPlan()
    {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
        sigset_t signals;
        sigemptyset(&signals);
        ::posix_spawnattr_setsigmask(&attributes_, &signals);
        sigaddset(&signals, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    }
    ~SpawnPlan()
    {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    void new_session() { flags_ |= POSIX_SPAWN_SETSID; }
    void open(int fd, const char* path) { ::posix_spawn_file_actions_addopen(&actions_, fd, path, O_RDWR, 0); }
    void dup2(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void chdir(const std::string& directory) { ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()); }

    pid_t spawn(const Launch& launch)
    {
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        ::posix_spawnattr_setflags(&attributes_,
                                   static_cast<short>(flags_ | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(launch.program.c_str()));
        for (const auto& argument : launch.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        check(::posix_spawnp(&pid, launch.program.c_str(), &actions_, &attributes_, argv.data(), environ),
              "posix_spawn");
        return pid;
    }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    int flags_ = 0;
};

std::array<UniqueFd, 2> make_pipe()
{
    std::array<int, 2> ends{};
    check_call(::pipe2(ends.data(), O_CLOEXEC) == 0, "pipe2");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void switch_echo_off(int master)
{
    termios settings{};
    check_call(::tcgetattr(master, &settings) == 0, "tcgetattr");
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    check_call(::tcsetattr(master, TCSANOW, &settings) == 0, "tcsetattr");
}

Child start_with_pipes(const Launch& launch, SpawnPlan& plan)
{
    auto input = make_pipe();
    auto output = make_pipe();
    auto errors = make_pipe();
    plan.dup2(input[0].get(), 0);
    plan.dup2(output[1].get(), 1);
    plan.dup2(errors[1].get(), 2);
    Child child;
    child.pid = plan.spawn(launch);
    child.input = std::move(input[1]);
    child.output = std::move(output[0]);
    child.errors = std::move(errors[0]);
    return child;
}

Child start_in_terminal(const Launch& launch, const Terminal& terminal, SpawnPlan& plan)
{
    int master_fd = -1;
    int slave_fd = -1;
    std::array<char, PATH_MAX> slave_name{};
    winsize size{terminal.rows, terminal.cols, 0, 0};
    check_call(::openpty(&master_fd, &slave_fd, slave_name.data(), nullptr, &size) == 0, "openpty");
    UniqueFd master(master_fd);
    const UniqueFd slave(slave_fd);
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
    if (!terminal.echo)
        switch_echo_off(master.get());
    plan.new_session();
    plan.open(0, slave_name.data());
    plan.dup2(0, 1);
    plan.dup2(0, 2);
    Child child;
    child.pid = plan.spawn(launch);
    child.output = UniqueFd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    check_call(static_cast<bool>(child.output), "dup");
    child.input = std::move(master);
    return child;
}

} // namespace

Child spawn_child(const Launch& launch)
{
    SpawnPlan plan;
    if (!launch.directory.empty())
        plan.chdir(launch.directory);
    Child child = launch.terminal ? start_in_terminal(launch, *launch.terminal, plan) : start_with_pipes(launch, plan);
    // The C library's header for pidfd_open lacks C linkage for C++ here; the system call is the same.
    child.exit = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    check_call(static_cast<bool>(child.exit), "pidfd_open");
    return child;
}

} // namespace bench::vendrel::limit
