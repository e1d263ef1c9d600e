// listDirectory with attributes of one large directory.
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

namespace bench::vendrel {

// Times one listDirectory call with attributes, from just after the session starts until its
// result arrives, then prints the entry count, wall seconds and client cores.
void list_directory(const Options& options)
{
    std::size_t entries = 0;
    double seconds = 0;
    double client_cores = 0;
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        const Interval interval;
        const auto request = session.new_id("list");
        session.call(request, fs_service, "listDirectory",
                     {{"path", protocol_path(options.text("path"))}, {"withAttrs", true}});
        for (;;) {
            const auto message = co_await session.next();
            // Messages with other ids are skipped until this call's result arrives.
            if (message.id != request)
                continue;
            // The entry count is the length of the array in the success value.
            entries = success_of(call_result(message)).as_array().size();
            break;
        }
        seconds = interval.wall();
        client_cores = interval.client_cores();
    });
    print_result({{"entries", static_cast<double>(entries)}, {"seconds", seconds}, {"client_cores", client_cores}});
}

} // namespace bench::vendrel
