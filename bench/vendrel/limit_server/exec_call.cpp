#include "vendrel/limit_server/exec_call.hpp"

#include "vendrel/limit_server/child.hpp"
#include "vendrel/limit_server/messages.hpp"
#include "common/base64.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <sys/ioctl.h>
#include <sys/wait.h>

namespace bench::vendrel::limit {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::posix::stream_descriptor;

namespace {

// One started child as its connection serves it: the bytes for its input, its control commands,
// and the wait for its end.
class ServedChild : public std::enable_shared_from_this<ServedChild> {
public:
    // `child` has given its output descriptors away already.
    ServedChild(Connection& connection, Child child, bool terminal)
        : connection_(connection), pid_(child.pid), terminal_(terminal),
          input_(connection.executor(), child.input.release()), exit_(connection.executor(), child.exit.release())
    {
    }

    pid_t pid() const { return pid_; }

    void take_input(std::string_view item)
    {
        std::string scratch;
        std::string bytes;
        bytes.resize(base64_decode(wire::string_contents(item, scratch), bytes));
        pending_input_.push_back(std::move(bytes));
        if (!writing_input_) {
            writing_input_ = true;
            connection_.spawn(write_input(shared_from_this()));
        }
    }

    void input_ended()
    {
        input_ended_ = true;
        if (!writing_input_)
            input_.close();
    }

    void take_command(std::string_view item)
    {
        const auto command = json::parse(item).as_object();
        const auto type = command.at("type").as_string();
        if (type == "Kill") {
            ::kill(pid_, SIGKILL);
        } else if (type == "Interrupt") {
            ::kill(pid_, SIGTERM);
        } else if (type == "Resize" && terminal_ && input_.is_open()) {
            winsize size{static_cast<unsigned short>(command.at("rows").to_number<unsigned>()),
                         static_cast<unsigned short>(command.at("cols").to_number<unsigned>()), 0, 0};
            ::ioctl(input_.native_handle(), TIOCSWINSZ, &size);
        }
    }

    // The control stream ended before the exit status was sent: nobody waits for it any more.
    void control_ended() { exit_.cancel(); }

    // The child's exit code as JSON, null when a signal ended it; nothing when the wait was abandoned.
    asio::awaitable<std::optional<std::string>> exit_code()
    {
        const auto [error] = co_await exit_.async_wait(stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (error)
            co_return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status))
            co_return "null";
        co_return std::to_string(WEXITSTATUS(status));
    }

private:
    static asio::awaitable<void> write_input(std::shared_ptr<ServedChild> self)
    {
        while (!self->pending_input_.empty()) {
            const auto [error, size] = co_await asio::async_write(
                self->input_, asio::buffer(self->pending_input_.front()), asio::as_tuple(asio::use_awaitable));
            if (error) {
                self->pending_input_.clear();
                break;
            }
            self->pending_input_.pop_front();
        }
        self->writing_input_ = false;
        if (self->input_ended_)
            self->input_.close();
    }

    Connection& connection_;
    pid_t pid_;
    bool terminal_;
    stream_descriptor input_;
    stream_descriptor exit_;
    std::deque<std::string> pending_input_;
    bool writing_input_ = false;
    bool input_ended_ = false;
};

asio::awaitable<void> send_output(std::shared_ptr<OutStream> stream, stream_descriptor source)
{
    std::array<unsigned char, item_size> buffer;
    for (;;) {
        // A read error ends the output too: a terminal's master reports EIO once the child is gone.
        const auto [error, got] = co_await source.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error)
            break;
        const bool open = co_await stream->ready();
        if (!open)
            co_return;
        auto item = stream->item();
        item.json("\"").base64({buffer.data(), got}).json("\"");
        stream->send(std::move(item));
    }
    co_await end_stream(std::move(stream));
}

asio::awaitable<void> send_exit_status(std::shared_ptr<ServedChild> child, std::shared_ptr<OutStream> stream)
{
    const auto code = co_await child->exit_code();
    if (code)
        co_await send_last_item(std::move(stream), R"({"exitCode":)" + *code + "}");
    else
        co_await end_stream(std::move(stream), failure_info("Sudden death"));
}

Launch launch_of(const json::object& args)
{
    Launch launch;
    launch.program = text_arg(args, "executablePath");
    for (const auto& argument : args.at("arguments").as_array())
        launch.arguments.emplace_back(argument.as_string());
    if (const auto* directory = args.if_contains("workingDirectoryPath"); directory && !directory->is_null())
        launch.directory = directory->as_string();
    const auto& environment = args.at("environment").as_object();
    if (environment.at("type").as_string() != "Inherit")
        throw std::invalid_argument("the limit server starts children with the inherited environment only");
    if (const auto* pty = args.if_contains("pty"); pty && !pty->is_null()) {
        const auto& terminal = pty->as_object();
        launch.terminal = Terminal{static_cast<std::uint16_t>(terminal.at("rows").to_number<unsigned>()),
                                   static_cast<std::uint16_t>(terminal.at("cols").to_number<unsigned>()),
                                   terminal.at("echo").as_bool()};
    }
    return launch;
}

std::string exit_stream_id()
{
    static std::atomic<std::uint64_t> last = 0;
    return "limit-exit-" + std::to_string(++last);
}

} // namespace

void exec(Connection& connection, const Call& call)
{
    const auto launch = launch_of(call.args);
    const auto input = text_arg(call.args, "stdin");
    const auto control = text_arg(call.args, "control");
    const auto output = text_arg(call.args, "stdout");
    const auto errors = text_arg(call.args, "stderr");
    Child started;
    try {
        started = spawn_child(launch);
    } catch (const std::system_error& error) {
        connection.fail(call, "Failed to execute \"" + launch.program + "\": " + os_error_text(error.code().value()));
        return;
    }
    stream_descriptor output_source(connection.executor(), started.output.release());
    std::optional<stream_descriptor> error_source;
    if (started.errors)
        error_source.emplace(connection.executor(), started.errors.release());
    const auto child = std::make_shared<ServedChild>(connection, std::move(started), launch.terminal.has_value());

    connection.open_in_stream(input, {call.route, [child](std::string_view item) { child->take_input(item); },
                                      [child](std::string_view) { child->input_ended(); }});
    connection.open_in_stream(control, {call.route, [child](std::string_view item) { child->take_command(item); },
                                        [child](std::string_view) { child->control_ended(); }});
    const auto output_stream = connection.open_out_stream(output, call.route);
    const auto error_stream = connection.open_out_stream(errors, call.route);
    const auto exit_stream = connection.open_out_stream(exit_stream_id(), call.route);

    std::string result = R"({"exitCode":)";
    wire::append_string(result, exit_stream->id());
    result += R"(,"pid":)" + std::to_string(child->pid()) + "}";
    connection.reply(call, result);

    connection.spawn(send_output(output_stream, std::move(output_source)));
    if (error_source)
        connection.spawn(send_output(error_stream, std::move(*error_source)));
    else
        connection.spawn(end_stream(error_stream));
    connection.spawn(send_exit_status(child, exit_stream));
}

} // namespace bench::vendrel::limit
