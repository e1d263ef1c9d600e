#include "apis/process_tasks.hpp"

#include "apis/reader_progress.hpp"
#include "apis/utf8.hpp"
#include "exec/os_error.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace vendrel::apis {

namespace {

namespace asio = boost::asio;
using rpc::protocol::Base64;

using ExitStatusChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, ExitStatus)>;

logging::Logger exec_log()
{
    return logging::logger("apis::exec_api");
}

// The control task's end of the exit status' one-shot channel. Released without a status, it
// closes the channel, and the deferred value fails with "Sudden death".
class ExitStatusPromise {
public:
    explicit ExitStatusPromise(std::shared_ptr<ExitStatusChannel> channel)
        : channel_(std::move(channel))
    {
    }
    ExitStatusPromise(ExitStatusPromise&&) = default;
    ExitStatusPromise& operator=(ExitStatusPromise&&) = delete;
    ~ExitStatusPromise()
    {
        if (channel_) channel_->close();
    }

    void deliver(ExitStatus status)
    {
        channel_->try_send(boost::system::error_code{}, status);
        channel_.reset(); // closing would discard the status
    }

private:
    std::shared_ptr<ExitStatusChannel> channel_;
};

asio::awaitable<ExitStatus> wait_exit_status(std::shared_ptr<ExitStatusChannel> channel)
{
    auto [error, status] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) throw std::runtime_error("Sudden death");
    co_return status;
}

std::string chunk_text(const Base64& chunk)
{
    const auto bytes = chunk.as_bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return is_valid_utf8(text) ? std::string(text) : chunk.debug_text();
}

// Writes the client's input to the child until the input ends or a write fails.
asio::awaitable<void> forward_input(
    pid_t pid, rpc::Receiver<Base64>& input, exec::Descriptor& handle, std::atomic<std::uint64_t>& written)
{
    const auto logger = exec_log();
    while (true) {
        auto receiving = input.recv();
        const auto item = co_await std::move(receiving);
        const auto* chunk = item ? std::get_if<Base64>(&*item) : nullptr;
        if (!chunk) co_return;
        if (logger->should_log(spdlog::level::trace)) logger->trace("STDIN[{}] {}", pid, chunk_text(*chunk));
        auto writing = write_counting(handle, chunk->as_bytes(), written);
        const auto error = co_await std::move(writing);
        if (error) co_return;
    }
}

// Once the client is gone, its input is still delivered while the child takes it; a child that
// stops reading is given up, so that its input handle (for a terminal: the master) is released.
asio::awaitable<void> stdin_task(
    pid_t pid, rpc::Receiver<Base64> input, std::shared_ptr<exec::Descriptor> handle)
{
    using namespace asio::experimental::awaitable_operators;
    exec_log()->trace("[{}] Spawn stdin coroutine", pid);
    std::atomic<std::uint64_t> written = 0;
    auto forwarding = forward_input(pid, input, *handle, written)
        || stalled_after_cut(input, [&written] { return written.load(); });
    co_await std::move(forwarding);
    handle.reset();
    exec_log()->trace("[{}] STDIN is closed", pid);
}

// Forwards one output of the child; `stream` names it in the log ("stdout" or "stderr").
asio::awaitable<void> output_task(
    pid_t pid, std::string_view stream, std::shared_ptr<exec::Descriptor> handle, rpc::Sender<Base64> sender)
{
    std::string upper(stream);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto logger = exec_log();
    logger->trace("[{}] Spawn {} coroutine", pid, stream);
    std::array<std::uint8_t, output_item_size> buffer{};
    while (true) {
        // A client that stopped listening (gone, or its stream closed) ends the task at once: a
        // read could wait for ever, and the handle must be released (for a terminal, its master
        // closes once both handles are, and the session gets its hang-up).
        using namespace asio::experimental::awaitable_operators;
        auto reading = handle->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable))
            || sender.closed();
        const auto read = co_await std::move(reading);
        if (read.index() == 1) break;
        const auto [error, length] = std::get<0>(read);
        if (length > 0) {
            Base64 chunk(buffer.data(), length);
            if (logger->should_log(spdlog::level::trace))
                logger->trace("{}[{}] {}", upper, pid, chunk_text(chunk));
            auto sending = sender.send(std::move(chunk));
            const bool sent = co_await std::move(sending);
            if (!sent) break;
            continue;
        }
        if (error == asio::error::eof) logger->trace("[{}] {} is closed", pid, upper);
        break; // end of file, or a read error (a terminal whose child is gone reports EIO)
    }
    logger->trace("[{}] {} loop is finished", pid, stream);
}

// How waiting for the child ended: its status, or the error that kept it from being collected.
struct WaitOutcome {
    std::optional<exec::ExitStatus> status;
    std::string error;
};

asio::awaitable<WaitOutcome> wait_for_child(exec::ChildProcess& child)
{
    WaitOutcome outcome;
    try {
        auto waiting = child.wait();
        outcome.status = co_await std::move(waiting);
    } catch (const exec::OsError& error) {
        outcome.error = error.what();
    }
    co_return outcome;
}

// Awaits a signal sent to the child; a failure is logged and the control task goes on.
asio::awaitable<void> signal_child(pid_t pid, asio::awaitable<void> signalling, std::string_view action)
{
    try {
        co_await std::move(signalling);
    } catch (const std::exception& error) {
        exec_log()->error("[{}] Failed to {} child: {}", pid, action, error.what());
    }
}

asio::awaitable<void> run_command(
    pid_t pid, const ProcessCommand& command, exec::ChildProcess& child, const exec::PtyControl* pty)
{
    if (std::holds_alternative<KillCommand>(command)) {
        exec_log()->trace("[{}] Received KILL request", pid);
        auto killing = signal_child(pid, child.kill(), "kill");
        co_await std::move(killing);
        co_return;
    }
    if (std::holds_alternative<InterruptCommand>(command)) {
        exec_log()->trace("[{}] Received INTERRUPT request", pid);
        auto interrupting = signal_child(pid, child.interrupt(), "interrupt");
        co_await std::move(interrupting);
        co_return;
    }
    const auto& resize = std::get<ResizeCommand>(command);
    exec_log()->trace("[{}] Received resize request {}x{}", pid, resize.cols, resize.rows);
    if (!pty) {
        exec_log()->error("[{}] This process has not pty attached", pid);
        co_return;
    }
    try {
        pty->resize(resize.rows, resize.cols);
    } catch (const std::exception& error) {
        exec_log()->error("[{}] Failed to resize pty: {}", pid, logging::failure_text(error));
    }
}

std::string debug_form(const WaitOutcome& outcome)
{
    return outcome.status ? "Ok(" + exec::debug_form(*outcome.status) + ")" : "Err(" + outcome.error + ")";
}

std::string debug_form(const ExitStatus& status)
{
    return status.exit_code ? "ExitStatus { exit_code: Some(" + std::to_string(*status.exit_code) + ") }"
                            : std::string("ExitStatus { exit_code: None }");
}

// What one pass of the control task saw. Both sides of the race write here rather than return
// their value: when both complete, the losing side's value would otherwise be dropped, and a
// command taken from the stream would be lost with it.
struct ControlPass {
    std::optional<std::optional<rpc::StreamItem<ProcessCommand>>> received; // nullopt inside: the end
    std::optional<WaitOutcome> ended;
};

asio::awaitable<void> receive_command(rpc::Receiver<ProcessCommand>& control, ControlPass& pass)
{
    auto receiving = control.recv();
    auto item = co_await std::move(receiving);
    pass.received.emplace(std::move(item));
}

asio::awaitable<void> wait_for_end(exec::ChildProcess& child, ControlPass& pass)
{
    auto waiting = wait_for_child(child);
    auto outcome = co_await std::move(waiting);
    pass.ended.emplace(std::move(outcome));
}

void deliver_status(pid_t pid, const WaitOutcome& outcome, ExitStatusPromise& promise)
{
    exec_log()->trace("[{}] Exit status is {}", pid, debug_form(outcome));
    ExitStatus status;
    if (outcome.status) status.exit_code = outcome.status->code;
    exec_log()->trace("[{}] Child is terminated {}", pid, debug_form(status));
    promise.deliver(status);
}

// Runs commands until the child ends (its status goes to the deferred value) or the control
// stream ends (no status: "Sudden death"). When a command and the child's end arrive together,
// the command runs first (it cannot harm an ended child) and the status still goes out.
asio::awaitable<void> control_task(pid_t pid, rpc::Receiver<ProcessCommand> control,
    std::unique_ptr<exec::ChildProcess> child, std::unique_ptr<exec::PtyControl> pty,
    ExitStatusPromise promise)
{
    using namespace asio::experimental::awaitable_operators;
    while (true) {
        ControlPass pass;
        auto race = receive_command(control, pass) || wait_for_end(*child, pass);
        co_await std::move(race);
        const ProcessCommand* command = nullptr;
        if (pass.received && *pass.received) command = std::get_if<ProcessCommand>(&**pass.received);
        if (command) {
            auto running = run_command(pid, *command, *child, pty.get());
            co_await std::move(running);
        }
        if (pass.ended) {
            deliver_status(pid, *pass.ended, promise);
            co_return;
        }
        if (pass.received && !command) co_return; // the stream ended or failed
    }
}

} // namespace

asio::awaitable<rpc::Deferred<ExitStatus>> start_process_tasks(exec::ChildHandles handles,
    rpc::Receiver<Base64> input, rpc::Receiver<ProcessCommand> control, rpc::Sender<Base64> output,
    rpc::Sender<Base64> error_output)
{
    const auto executor = co_await asio::this_coro::executor;
    const pid_t pid = handles.pid;
    auto channel = std::make_shared<ExitStatusChannel>(executor, 1);

    asio::co_spawn(executor, stdin_task(pid, std::move(input), std::move(handles.input)), asio::detached);
    asio::co_spawn(
        executor, output_task(pid, "stdout", std::move(handles.output), std::move(output)), asio::detached);
    if (handles.error_output) {
        asio::co_spawn(executor,
            output_task(pid, "stderr", std::move(handles.error_output), std::move(error_output)),
            asio::detached);
    } else {
        error_output.close();
    }
    asio::co_spawn(executor,
        control_task(pid, std::move(control), std::move(handles.child), std::move(handles.pty),
            ExitStatusPromise(channel)),
        asio::detached);
    co_return rpc::Deferred<ExitStatus>(wait_exit_status(std::move(channel)));
}

} // namespace vendrel::apis
