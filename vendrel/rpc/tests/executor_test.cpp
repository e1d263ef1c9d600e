/*
 * Runs one connection's executor_loop on a four-thread pool and checks the text it writes for JSON
 * messages pushed into its incoming queue. TestService gives one method per behaviour under test:
 * plain results, dispatch failures, waits that can be stopped, deferred values, streams sent
 * against credit and a stream received. The fixture spawns the loop in its constructor with a
 * registry holding the service under "test". send and grant wrap payloads in envelopes, and next
 * takes the following outgoing envelope and checks its addressing. silent keeps an unfinished
 * receive in pending_, so the next call to next reuses it rather than losing a message.
 */
#include "rpc/deferred.hpp"
#include "rpc/executor.hpp"
#include "rpc/method_table.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"
#include "util/task.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace vendrel::rpc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::FailureInfo;

// Argument record for "add". The codec below reads it from an object, and the first case of
// AnswersCallsAndDispatchFailures passes "b" before "a", so key order on the wire does not matter.
struct Pair {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

} // namespace

// The name given here is the one that appears in read errors, as in "expected struct Pair" for a
// missing argument.
template <>
struct JsonCodec<Pair> : JsonStruct<Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields = std::tuple{field("a", &Pair::a), field("b", &Pair::b)};
};

namespace {

// A call result that mixes a plain string with a Deferred, which the executor writes as a stream
// id rather than as a value.
struct Held {
    Deferred<std::uint32_t> later;
    std::string label;
};

} // namespace

template <>
struct JsonCodec<Held> {
    static json::value write(const Held& held)
    {
        // write_json of the Deferred yields the stream id the DeferredValue test reads back from
        // "later" and expects to be 20 characters long.
        return json::object{{"zlabel", json::string(held.label)}, {"later", write_json(held.later)}};
    }
};

namespace {

// Takes the timer's executor from the running coroutine, so the wait runs wherever the caller was
// spawned. With 0ms it still completes through that executor rather than inside this call.
asio::awaitable<std::uint32_t> value_after(std::chrono::milliseconds delay, std::uint32_t value)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return value;
}

asio::awaitable<std::uint32_t> failing_value()
{
    // The co_return below makes this a coroutine, so the exception comes out of the awaitable when
    // it runs, not when failing_value is called.
    throw std::runtime_error("no value");
    co_return 0;
}

// Counts, when it goes, an operation that did not reach its end (cancelled or dropped).
struct CountUnlessFinished {
    std::atomic<int>& count;
    bool finished = false;

    // Runs when the enclosing coroutine frame is destroyed. If that happens before the owner sets
    // finished, for example when a waiting call is stopped, the shared count goes up by one.
    ~CountUnlessFinished()
    {
        if (!finished)
            ++count;
    }
};

// A service with one method per behaviour under test.
class TestService final : public Service<TestService> {
public:
    // Each entry maps a wire method name to a member and names its parameters as they appear in
    // "args". For Sender and Receiver parameters, the argument holds a stream id, such as "out" or
    // "in" in the tests below.
    static const MethodTable<TestService>& methods()
    {
        static const MethodTable<TestService> table{
            method("add", &TestService::add, "pair"),
            method("wait", &TestService::wait, "millis"),
            method("defer", &TestService::defer, "value"),
            method("defer_failure", &TestService::defer_failure),
            method("count", &TestService::count, "n", "output"),
            method("count_then_fail", &TestService::count_then_fail, "n", "output"),
            method("count_until_refused", &TestService::count_until_refused, "n", "output"),
            method("letters", &TestService::letters, "n", "output"),
            method("sum", &TestService::sum, "input"),
            method("two_streams", &TestService::two_streams, "input", "n"),
        };
        return table;
    }

    // Widens before adding so the sum of two u32 values cannot wrap: {a:40, b:2} gives 42, and two
    // values of 4294967295 give 8589934590.
    asio::awaitable<std::uint64_t> add(Pair pair) { co_return std::uint64_t{pair.a} + pair.b; }

    // finished is set only after the timer wait returns. A call stopped mid-wait leaves it false,
    // and ClosedRouteStopsOnlyItsOwnCalls reads the resulting stopped_waits.
    asio::awaitable<void> wait(std::uint32_t millis)
    {
        CountUnlessFinished stopped{stopped_waits};
        co_await value_after(std::chrono::milliseconds(millis), 0);
        stopped.finished = true;
    }

    // Waits stopped before their time was up.
    std::atomic<int> stopped_waits{0};

    // The value comes from a 0ms timer, so it is ready almost at once. The tests still expect it
    // on the wire only after a stream_next grant.
    asio::awaitable<Held> defer(std::uint32_t value) { co_return Held{Deferred<std::uint32_t>(value_after(0ms, value)), "x"}; }

    // Returns the Deferred itself rather than a record holding it, so the call's result is the
    // bare stream id string, as FailedDeferredClosesItsStreamWithTheFailure reads it.
    asio::awaitable<Deferred<std::uint32_t>> defer_failure() { co_return Deferred<std::uint32_t>(failing_value()); }

    // Returns right after spawning the producer, so call_result {} goes out before any item. The
    // producer owns the Sender from then on and outlives the call.
    asio::awaitable<void> count(std::uint32_t n, Sender<std::uint32_t> output)
    {
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        util::spawn(executor, produce(n, std::move(output)));
    }

    // A false result from send means the item was refused. The index of that item goes to the
    // promise when one is given, and production stops; with no promise, as from "count", it just
    // stops.
    static asio::awaitable<void> produce(std::uint32_t n, Sender<std::uint32_t> output,
                                         std::shared_ptr<std::promise<std::uint32_t>> refused = nullptr)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            const bool sent = co_await output.send(i);
            if (sent)
                continue;
            if (refused)
                refused->set_value(i);
            co_return;
        }
    }

    // Sends n items, then ends the stream with a failure.
    asio::awaitable<void> count_then_fail(std::uint32_t n, Sender<std::uint32_t> output)
    {
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        util::spawn(executor, produce_then_fail(n, std::move(output)));
    }

    // Ignores the results of send, then ends the stream with a failure.
    // SenderFailureEndsTheStreamAfterItsItems expects that failure's text, "broken", only after
    // the n items.
    static asio::awaitable<void> produce_then_fail(std::uint32_t n, Sender<std::uint32_t> output)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            co_await output.send(i);
        co_await output.fail(std::make_exception_ptr(std::runtime_error("broken")));
    }

    // Sends up to n items; the first one refused is reported through `refused`.
    asio::awaitable<void> count_until_refused(std::uint32_t n, Sender<std::uint32_t> output)
    {
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        // Passes the member promise, so the producer running after this call returns can report
        // the refused index to the test.
        util::spawn(executor, produce(n, std::move(output), refused));
    }

    // Held by shared_ptr so the detached producer can still set it while the test takes its future
    // through service_.
    std::shared_ptr<std::promise<std::uint32_t>> refused = std::make_shared<std::promise<std::uint32_t>>();

    // Sends n items of bytes "aa", "bb", ...: the first through `send`, the others written on a
    // thread of their own by the stream's writer, as a producer on a pool thread writes them, and
    // sent together.
    asio::awaitable<void> letters(std::uint32_t n, Sender<protocol::Base64> output)
    {
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        util::spawn(executor, produce_letters(n, std::move(output)));
    }

    static protocol::Base64 letter_item(std::uint32_t index)
    {
        // Index 0 gives the bytes 'a','a' and index 3 gives 'd','d'. The index must stay below 26
        // to stay within the letters.
        const auto letter = static_cast<std::uint8_t>('a' + index);
        return protocol::Base64(std::vector<std::uint8_t>{letter, letter});
    }

    static asio::awaitable<void> produce_letters(std::uint32_t n, Sender<protocol::Base64> output)
    {
        // The first item goes through send and waits for credit like any other. The writer is
        // started only once that item was accepted.
        if (!co_await output.send(letter_item(0)))
            co_return;
        // Items 1 to n-1 are written on a separate thread through the stream's writer, each giving
        // a PulledData. writing.get() holds this pool thread until that thread is done, and
        // send_all_written then hands them to the stream, where the test expects them to go out
        // one per credit.
        auto writing = std::async(std::launch::async, [write = output.writer(), n] {
            std::vector<PulledData> written;
            for (std::uint32_t i = 1; i < n; ++i)
                written.push_back(write(letter_item(i)));
            return written;
        });
        co_await output.send_all_written(writing.get());
    }

    asio::awaitable<std::string> sum(Receiver<std::uint32_t> input)
    {
        std::uint64_t total = 0;
        // recv yields an empty optional at the end of the stream, and otherwise either an item or
        // a FailureInfo. Items 1, 2, 3 and 4 give the result "10".
        while (auto item = co_await input.recv()) {
            // A failure ends the sum at once and becomes part of the call's result text, so
            // UnreadableItemFailsTheStreamOnceAfterTheBufferedItems can see the error in the
            // reply.
            if (auto* failure = std::get_if<FailureInfo>(&*item))
                co_return "failed: " + failure->request_error.value_or("");
            total += std::get<std::uint32_t>(*item);
        }
        co_return std::to_string(total);
    }

    // Exists only so a call can fail on "n" after "input" names a stream.
    // FailedDispatchRegistersNoStream checks that "in" is then unknown.
    asio::awaitable<void> two_streams(Receiver<std::uint32_t>, std::uint32_t) { co_return; }
};

// One connection's executor on a small pool, driven through its queues.
class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest()
    {
        // The service is shared with the registry so tests can read stopped_waits and refused on
        // service_ while the loop uses it.
        auto services = std::make_shared<ServiceRegistry>();
        services->register_service("test", service_);
        loop_ = util::spawn(pool_.get_executor(),
                            executor_loop(instance, outgoing_, incoming_, std::move(services)));
    }

    ~ExecutorTest() override
    {
        // Closing the incoming queue lets the loop end. Outgoing is closed only after the loop has
        // been joined, and the pool is joined last.
        incoming_->close();
        wait_for(loop_.join());
        outgoing_->close();
        pool_.join();
    }

    template <class T>
    T wait_for(asio::awaitable<T> task, std::chrono::milliseconds limit = test_bounds::wait_bound)
    {
        // Runs the awaitable on the pool and blocks this thread. It throws "timed out" rather than
        // hanging when the task is not done within limit.
        auto future = asio::co_spawn(pool_, std::move(task), asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready)
            throw std::runtime_error("timed out");
        return future.get();
    }

    void send(std::string_view payload, std::string_view route = "client")
    {
        // Replies to this message are expected addressed to route, which next checks. ASSERT_TRUE
        // here returns from send only, not from the test.
        protocol::Envelope envelope{uid("elsewhere"), uid(route), json::string(payload)};
        ASSERT_TRUE(incoming_->try_send(std::move(envelope)));
    }

    void send_transport(protocol::TransportMessage message) { ASSERT_TRUE(incoming_->try_send(std::move(message))); }

    using Received = std::future<std::optional<std::string>>;

    // The receive in progress: a wait that saw silence keeps it for the next message.
    Received take_receive()
    {
        // A receive left by silent is reused, so a message that arrives after silent returned is
        // still seen by the next call to next.
        if (pending_) {
            Received pending = std::move(*pending_);
            pending_.reset();
            return pending;
        }
        // The future's value is empty when the outgoing queue is closed.
        return asio::co_spawn(pool_, outgoing_->receive(), asio::use_future);
    }

    // The next outgoing payload; checks the envelope's addressing.
    std::string next(std::string_view route = "client")
    {
        Received received = take_receive();
        if (received.wait_for(test_bounds::wait_bound) != std::future_status::ready)
            throw std::runtime_error("timed out");
        auto text = received.get();
        // Stands in a comparison as a payload no message has, so a closed queue fails the test's
        // equality check instead of throwing.
        if (!text)
            return "<closed>";
        // std::get throws if the loop wrote something other than an envelope.
        const auto envelope = std::get<protocol::Envelope>(protocol::read_transport_message(*text));
        EXPECT_EQ(envelope.destination.as_str(), route);
        EXPECT_EQ(envelope.origin, instance);
        return std::string(envelope.payload);
    }

    // True when nothing is sent within `quiet`.
    bool silent(std::chrono::milliseconds quiet = 200ms)
    {
        Received received = take_receive();
        // Anything arriving within quiet is a failure. Otherwise the unfinished receive is kept in
        // pending_ rather than dropped, so no later message goes to a receive nobody reads.
        if (received.wait_for(quiet) == std::future_status::ready) {
            auto message = received.get();
            ADD_FAILURE() << "unexpected " << message.value_or("end");
            return false;
        }
        pending_ = std::move(received);
        return true;
    }

    // Calls a counting method of the test service for `n` items on the stream "out".
    void start_counting(std::string_view method, std::uint32_t n)
    {
        // The call's args name the sending stream "out". The counting methods return before
        // producing, so their result {} comes first.
        send(R"({"type":"call","requestId":"r1","service":"test","method":")" + std::string(method)
             + R"(","args":{"n":)" + std::to_string(n) + R"(,"output":"out"}})");
        EXPECT_EQ(next(), R"({"type":"call_result","requestId":"r1","result":{}})");
    }

    void grant(std::uint32_t count)
    {
        send(R"({"type":"stream_next","streamId":"out","count":)" + std::to_string(count) + "}");
    }

    // Expects the items `from`, `from` + 1, ... on the stream "out", `count` of them.
    void expect_items(std::uint32_t from, std::uint32_t count)
    {
        // ASSERT_EQ stops expect_items at the first wrong item. The test goes on, and its later
        // checks then fail too.
        for (std::uint32_t item = from; item < from + count; ++item)
            ASSERT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":)" + std::to_string(item) + "}");
    }

    // UID::parse returns a variant, and std::get throws here if the text does not parse.
    static util::UID uid(std::string_view text) { return std::get<util::UID>(util::UID::parse(text)); }

    // The origin expected on every outgoing envelope.
    const util::UID instance = uid("daemon");
    std::shared_ptr<TestService> service_ = std::make_shared<TestService>();
    // Four threads let the loop, the test's receives, the producers and produce_letters' blocked
    // wait all run at once.
    asio::thread_pool pool_{4};
    std::shared_ptr<OutgoingQueue> outgoing_ = std::make_shared<OutgoingQueue>(1024);
    std::shared_ptr<IncomingQueue> incoming_ = std::make_shared<IncomingQueue>(1024);
    util::TaskHandle<void> loop_{nullptr};
    std::optional<Received> pending_;
};

TEST_F(ExecutorTest, AnswersCallsAndDispatchFailures)
{
    // In order: a result with the pair's keys out of order; a service name that differs only in
    // case; a method name that differs only in case; an absent argument, read as null; a record
    // missing a field; and a negative value for a u32.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"call","requestId":"r1","service":"test","method":"add","args":{"pair":{"b":2,"a":40}}})",
         R"({"type":"call_result","requestId":"r1","result":42})"},
        {R"({"type":"call","requestId":"r2","service":"Test","method":"add","args":{}})",
         R"({"type":"call_failure","requestId":"r2","error":{"requestError":"No implementation registered for service Test"}})"},
        {R"({"type":"call","requestId":"r3","service":"test","method":"Add","args":{}})",
         R"({"type":"call_failure","requestId":"r3","error":{"requestError":"Service test has not method Add"}})"},
        {R"({"type":"call","requestId":"r4","service":"test","method":"add","args":{}})",
         R"({"type":"call_failure","requestId":"r4","error":{"requestError":"invalid type: null, expected struct Pair"}})"},
        {R"({"type":"call","requestId":"r5","service":"test","method":"add","args":{"pair":{"a":1}}})",
         R"({"type":"call_failure","requestId":"r5","error":{"requestError":"missing field `b`"}})"},
        {R"({"type":"call","requestId":"r6","service":"test","method":"wait","args":{"millis":-1}})",
         R"({"type":"call_failure","requestId":"r6","error":{"requestError":"invalid value: integer `-1`, expected u32"}})"},
    };
    for (const auto& [call, reply] : cases) {
        send(call);
        EXPECT_EQ(next(), reply);
    }
}

TEST_F(ExecutorTest, DeferredValueIsAFreshStreamSentOnlyAgainstCredit)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"defer","args":{"value":7}})");
    // The stream id is taken from the reply, since the executor makes it, and is then used to
    // address grants.
    const auto reply = boost::json::parse(next());
    const std::string result = protocol::to_json_text(reply.at("result"));
    const std::string id(reply.at("result").at("later").as_string());
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(result, R"({"later":")" + id + R"(","zlabel":"x"})");
    // No stream message goes out before credit, although the value is ready almost at once.
    EXPECT_TRUE(silent());

    send(R"({"type":"stream_next","streamId":")" + id + R"(","count":1})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":")" + id + R"(","data":7})");
    EXPECT_TRUE(silent());
    send(R"({"type":"stream_next","streamId":")" + id + R"(","count":1})");
    // After the one item, the close is sent only against a second credit.
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":")" + id + R"(","error":null})");
}

TEST_F(ExecutorTest, FailedDeferredClosesItsStreamWithTheFailure)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"defer_failure","args":{}})");
    const std::string id(boost::json::parse(next()).at("result").as_string());
    // One grant of 5 brings only the close with the failure text; nothing further follows.
    send(R"({"type":"stream_next","streamId":")" + id + R"(","count":5})");
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":")" + id + R"(","error":{"requestError":"no value"}})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, ItemsWrittenAwayFromTheConnectionGoOutAsSendWouldSendThem)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"letters","args":{"n":4,"output":"out"}})");
    EXPECT_EQ(next(), R"({"type":"call_result","requestId":"r1","result":{}})");
    EXPECT_TRUE(silent());
    // n is 4: three credits let out item 0 from send and items 1 and 2 from the writer, in order,
    // then nothing.
    grant(3);
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":"YWE="})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":"YmI="})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":"Y2M="})");
    EXPECT_TRUE(silent());
    // Of the two new credits, one goes to item 3 and one to the stream's close.
    grant(2);
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":"ZGQ="})");
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":"out","error":null})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, SenderSendsOneMessagePerCreditAndClosesOnce)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"count","args":{"n":3,"output":"out"}})");
    EXPECT_EQ(next(), R"({"type":"call_result","requestId":"r1","result":{}})");
    EXPECT_TRUE(silent());
    // A grant of 0 lets nothing out.
    send(R"({"type":"stream_next","streamId":"out","count":0})");
    send(R"({"type":"stream_next","streamId":"out","count":2})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":0})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":1})");
    EXPECT_TRUE(silent());
    // Two grants of the u32 maximum add up to more than a u32 holds. The stream still sends its
    // last item and exactly one close, then nothing.
    send(R"({"type":"stream_next","streamId":"out","count":4294967295})");
    send(R"({"type":"stream_next","streamId":"out","count":4294967295})");
    EXPECT_EQ(next(), R"({"type":"stream_data","streamId":"out","data":2})");
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":"out","error":null})");
    EXPECT_TRUE(silent());
}

// Grants of every size, arriving while the producer runs, let items out both at once and from the
// place where one waits for credit: never more than granted, all of them, in order, then one end.
TEST_F(ExecutorTest, SenderKeepsItemsInOrderWithinCreditAsGrantsArrive)
{
    // The grants sum to 200: 1+5+0+37+2+100+1+54. After the last one every item is out, and only
    // the close is left, which needs one more credit.
    const std::uint32_t grants[] = {1, 5, 0, 37, 2, 100, 1, 54};
    const std::uint32_t items = 200;
    start_counting("count", items);
    std::uint32_t expected = 0;
    for (const std::uint32_t count : grants) {
        grant(count);
        expect_items(expected, count);
        expected += count;
        // Only after small grants is silence checked, so a wait of 50ms is spent where the
        // producer may be waiting for credit.
        if (count < 5) {
            EXPECT_TRUE(silent(50ms));
        }
    }
    EXPECT_EQ(expected, items);
    EXPECT_TRUE(silent(50ms));
    grant(1);
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":"out","error":null})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, SenderFailureEndsTheStreamAfterItsItems)
{
    start_counting("count_then_fail", 3);
    grant(100);
    expect_items(0, 3);
    EXPECT_EQ(next(), R"({"type":"stream_closed","streamId":"out","error":{"requestError":"broken"}})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, StreamClosedByThePeerRefusesTheProducersNextItem)
{
    // A million items keeps the producer running for the whole test, so it ends only through a
    // refused send.
    start_counting("count_until_refused", 1000000);
    grant(3);
    expect_items(0, 3);
    send(R"({"type":"stream_closed","streamId":"out","error":null})");
    auto refused = service_->refused->get_future();
    ASSERT_EQ(refused.wait_for(test_bounds::wait_bound), std::future_status::ready);
    // Items 0 to 2 were sent. Item 3 may be waiting for credit when the close arrives and item 4
    // refused, or the count may be one higher, so the refused index is at most 5.
    EXPECT_LE(refused.get(), 5u); // three sent, at most one waiting for credit, the next refused
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, ReceiverGrantsCreditAndSeesTheEndAfterItsItems)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"sum","args":{"input":"in"}})");
    // On dispatch of a receiving stream, the executor grants the peer 100 items of credit.
    EXPECT_EQ(next(), R"({"type":"stream_next","streamId":"in","count":100})");
    for (int i = 1; i <= 4; ++i)
        send(R"({"type":"stream_data","streamId":"in","data":)" + std::to_string(i) + "}");
    // The peer's close carries no error field. The daemon answers it with its own stream_closed,
    // with error null.
    send(R"({"type":"stream_closed","streamId":"in"})");
    // The reply and the daemon's own close may come in either order.
    std::set<std::string> replies{next(), next()};
    EXPECT_EQ(replies, (std::set<std::string>{R"({"type":"call_result","requestId":"r1","result":"10"})",
                                              R"({"type":"stream_closed","streamId":"in","error":null})"}));
}

TEST_F(ExecutorTest, UnreadableItemFailsTheStreamOnceAfterTheBufferedItems)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"sum","args":{"input":"in"}})");
    EXPECT_EQ(next(), R"({"type":"stream_next","streamId":"in","count":100})");
    send(R"({"type":"stream_data","streamId":"in","data":1})");
    // "x" cannot be read as a u32, so the item already buffered (1) reaches sum first, then the
    // failure.
    send(R"({"type":"stream_data","streamId":"in","data":"x"})");
    std::set<std::string> replies{next(), next()};
    EXPECT_EQ(replies,
              (std::set<std::string>{
                  R"({"type":"call_result","requestId":"r1","result":"failed: invalid type: string \"x\", expected u32"})",
                  R"({"type":"stream_closed","streamId":"in","error":{"requestError":"invalid type: string \"x\", expected u32"}})"}));
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, FailedDispatchRegistersNoStream)
{
    send(R"({"type":"call","requestId":"r1","service":"test","method":"two_streams","args":{"input":"in","n":"x"}})");
    EXPECT_EQ(next(), R"({"type":"call_failure","requestId":"r1","error":{"requestError":"invalid type: string \"x\", expected u32"}})");
    // Had "in" been registered, data for it would bring some reply. The silence shows the failed
    // dispatch left no stream behind.
    send(R"({"type":"stream_data","streamId":"in","data":1})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, CancelledAndReplacedCallsNeverReply)
{
    // r1 is cancelled before its wait ends. r2 is sent twice, and only the second, 10ms call
    // answers; neither the cancelled call nor the replaced one replies.
    send(R"({"type":"call","requestId":"r1","service":"test","method":"wait","args":{"millis":60000}})");
    send(R"({"type":"cancel_call","requestId":"r1"})");
    send(R"({"type":"call","requestId":"r2","service":"test","method":"wait","args":{"millis":60000}})");
    send(R"({"type":"call","requestId":"r2","service":"test","method":"wait","args":{"millis":10}})");
    EXPECT_EQ(next(), R"({"type":"call_result","requestId":"r2","result":{}})");
    EXPECT_TRUE(silent());
}

TEST_F(ExecutorTest, ClosedRouteStopsOnlyItsOwnCalls)
{
    // Both routes use request id r1, so calls are told apart by route as well as by id.
    send(R"({"type":"call","requestId":"r1","service":"test","method":"wait","args":{"millis":600000}})", "a");
    send(R"({"type":"call","requestId":"r1","service":"test","method":"wait","args":{"millis":300}})", "b");
    send_transport(protocol::RouteClosed{uid("a")});
    EXPECT_EQ(next("b"), R"({"type":"call_result","requestId":"r1","result":{}})");
    // Route a's call is stopped long before its time is up.
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    // Stopping a call sends nothing, so the test polls the service's counter until the destroyed
    // wait has counted itself, or the bound runs out.
    while (service_->stopped_waits == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service_->stopped_waits, 1);
    EXPECT_TRUE(silent());
}

} // namespace
} // namespace vendrel::rpc
