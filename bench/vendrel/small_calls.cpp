// Round trips of a small call (fileAttributes). Against the echo server the call itself comes back,
// which the client takes as the reply: the same client does the same work on both sides. The call's
// arguments are written once, so that each call costs the client only its envelope.
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

#include <boost/json/serialize.hpp>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace bench::vendrel {

namespace {

// "call" counts as a reply because the echo server sends the call itself back, and a
// "call_failure" counts too, so failed calls are timed rather than thrown.
bool is_reply(const RpcMessage& message)
{
    return message.type == "call_result" || message.type == "call_failure" || message.type == "call";
}

std::string attributes_args(const Options& options)
{
    // Serialized once here, so that each call afterwards splices in the same text.
    return boost::json::serialize(boost::json::object{{"path", protocol_path(options.text("path"))}});
}

void call_attributes(RpcSession& session, const std::string& request, std::string_view args)
{
    session.call(request, fs_service, "fileAttributes", args);
}

} // namespace

void attribute_latency(const Options& options)
{
    const auto calls = options.number("calls");
    const auto args = attributes_args(options);
    std::vector<double> micros;
    // Reserved up front, so the timed loop never reallocates.
    micros.reserve(calls);
    // Spans the whole session, including the connect, for the client-cores figure.
    const Interval interval;
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        for (std::uint64_t i = 0; i < calls; ++i) {
            const auto start = Clock::now();
            const auto request = session.new_id("attrs");
            call_attributes(session, request, args);
            for (;;) {
                const auto message = co_await session.next();
                // Messages that do not carry this request's id are skipped, so the time covers
                // only this call's round trip.
                if (is_reply(message) && message.id == request)
                    break;
            }
            micros.push_back(seconds_since(start) * 1e6);
        }
    });
    const double client_cores = interval.client_cores();
    const double median = quantile(micros, 0.5);
    print_result({{"median_us", median}, {"p99_us", quantile(micros, 0.99)}, {"client_cores", client_cores}});
}

void attribute_throughput(const Options& options)
{
    const auto port = static_cast<std::uint16_t>(options.number("port"));
    const auto connections = options.number("connections");
    const auto in_flight = options.number("in-flight");
    const auto duration = std::chrono::duration<double>(static_cast<double>(options.number("seconds")));
    const auto args = attributes_args(options);

    // The latch counts every connection plus the main thread, so all sessions start sending
    // together and the main thread's Interval starts only once all are connected.
    std::latch connected(static_cast<std::ptrdiff_t>(connections) + 1);
    std::atomic<std::uint64_t> completed = 0;
    std::vector<std::thread> threads;
    for (std::uint64_t c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            run_session(port, [&](RpcSession& session) -> asio::awaitable<void> {
                connected.arrive_and_wait();
                // Each thread sets its own deadline after the latch releases.
                const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
                std::uint64_t outstanding = 0;
                std::uint64_t done = 0;
                // Fills the pipeline with in_flight calls before reading anything.
                for (; outstanding < in_flight; ++outstanding)
                    call_attributes(session, session.new_id("attrs"), args);
                while (outstanding > 0) {
                    const auto message = co_await session.next();
                    if (!is_reply(message))
                        continue;
                    // Replies are counted without matching their ids.
                    ++done;
                    if (Clock::now() < deadline)
                        call_attributes(session, session.new_id("attrs"), args);
                    else
                        --outstanding;
                }
                // Added once per thread, after its pipeline has drained.
                completed += done;
            });
        });
    connected.arrive_and_wait();
    const Interval interval;
    for (auto& thread : threads)
        thread.join();
    // The wall time includes the drain after the deadline, and so do the completed calls.
    const double seconds = interval.wall();
    print_result({{"calls_per_second", static_cast<double>(completed) / seconds},
                  {"client_cores", interval.client_cores()}});
}

void attribute_pipelined(const Options& options)
{
    const auto calls = options.number("calls");
    const auto args = attributes_args(options);
    double seconds = 0;
    double client_cores = 0;
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        const Interval interval;
        // Sends every call before reading any reply, so the daemon sees a full pipeline.
        for (std::uint64_t i = 0; i < calls; ++i)
            call_attributes(session, session.new_id("attrs"), args);
        for (std::uint64_t replies = 0; replies < calls;) {
            const auto message = co_await session.next();
            // Counts any reply, without matching ids, until the reply count equals the number of
            // calls.
            replies += is_reply(message) ? 1 : 0;
        }
        seconds = interval.wall();
        client_cores = interval.client_cores();
    });
    print_result({{"calls_per_second", static_cast<double>(calls) / seconds}, {"client_cores", client_cores}});
}

} // namespace bench::vendrel
