/*
 * Runs one connection's side of the RPC protocol: executor_loop takes transport messages from the
 * incoming queue and hands each to an Executor, which parses envelopes and routes each RPC message
 * by kind. A call is dispatched through the service registry, registered in the connection's
 * Registry under a fresh generation, and spawned as a task that writes its reply and queues it on
 * the outgoing queue. Stream data, stream closings, credit and cancellations update the same
 * Registry, which the ConnectionContext shares with every task. The Executor tears the Registry
 * down when it is destroyed, so whatever ends the loop also stops what the connection started.
 */
#include "rpc/executor.hpp"

#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "rpc/connection_context.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/serialization_context.hpp"
#include "util/blocking_lane.hpp"
#include "util/blocking_pool.hpp"
#include "util/overloaded.hpp"
#include "util/task.hpp"
#include "rpc/executor_log.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <stdexcept>

namespace vendrel::rpc {

namespace {

namespace asio = boost::asio;
using namespace protocol;

// Sent to the peer and handed to the service as the stream's failure when a delivery finds the
// receiver's buffer full.
constexpr std::string_view overflow_text =
    "Receiver's buffer is overflown, perhaps producer does not respect Pause/Resume convention";

// Thrown when the outgoing queue refuses a message because it is closed; nothing in this file
// catches it, so it ends executor_loop and the Executor's destructor tears the registry down.
std::runtime_error transport_dead()
{
    return std::runtime_error("Transport is dead");
}

// Tasks run on strands of the runtime itself, not of the connection task's strand, so that calls
// of one connection run in parallel.
asio::any_io_executor task_executor(const asio::any_io_executor& executor)
{
    // A strand over any_io_executor yields its inner executor; any other executor is used as it
    // is.
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        return strand->get_inner_executor();
    return executor;
}

std::exception_ptr serialization_failure()
{
    // Must run inside this try: throw_with_nested wraps whatever exception is being handled, so
    // the failure text carries both this context and the serializer's own error.
    try {
        std::throw_with_nested(std::runtime_error("failed to serialize return value"));
    } catch (...) {
        return std::current_exception();
    }
}

// A call's reply, written as JSON text, and the streams met while writing its result.
struct WrittenReply {
    std::string envelope;
    StreamRecords streams;
};

// Exactly one of `value` and `failure` describes the outcome; `value` is reset once written, so
// the result is released before the envelope is built.
WrittenReply write_reply(std::optional<ReturnValue>& value, std::exception_ptr failure, const UID& instance,
                         const UID& route, const UID& request_id, std::string_view service, std::string_view method)
{
    std::optional<RpcMessage> reply;
    StreamRecords result_streams;
    if (!failure) {
        try {
            // Streams registered while the result is written, such as a Deferred's, come back with
            // the JSON; if writing throws, they are dropped and the reply becomes a failure.
            auto [result, streams] = collect_streams([&] { return value->write(); });
            value.reset();
            // Checked first so the result is not turned into text when trace logging is off.
            if (executor_log()->should_log(spdlog::level::trace))
                executor_log()->trace("Call to {}/{} succeeds, result: {}", service, method, to_json_text(result));
            reply = CallResult{request_id, std::move(result)};
            result_streams = std::move(streams);
        } catch (...) {
            failure = serialization_failure();
        }
    }
    // Reached both for a failed call and for a result that could not be written.
    if (failure) {
        const std::string text = logging::failure_text(failure);
        executor_log()->trace("Call to {}/{} has failed: {}", service, method, text);
        reply = Failure{request_id, FailureInfo::request(text)};
    }
    // `reply` is set by one of the two branches above whichever way writing went.
    return {envelope_text(instance, route, *reply), std::move(result_streams)};
}

// Writes the reply as a computation of its own: a large result takes time to write, which must not
// hold up the other tasks of the worker.
asio::awaitable<WrittenReply> write_reply_as_job(std::optional<ReturnValue> value, std::exception_ptr failure,
                                                UID instance, UID route, UID request_id, std::string service,
                                                std::string method)
{
    // write_reply takes `value` by reference; bind_front stores its own copy and passes it as an
    // lvalue, so the job owns every argument and resets that stored copy.
    auto write = std::bind_front(write_reply, std::move(value), failure, instance, route, request_id,
                                 std::move(service), std::move(method));
    co_return co_await util::run_computation(std::move(write));
}

// The body of one call task: runs the operation and answers the call, unless it was cancelled.
asio::awaitable<void> execute_call(CallOperation operation, ConnectionContext connection, UID route,
                                   UID request_id, Registry::Generation generation, std::string service,
                                   std::string method)
{
    std::optional<ReturnValue> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(operation));
    } catch (...) {
        failure = std::current_exception();
    }
    // A task aborted by a Cancel or by teardown ends here without a reply and without touching the
    // registry.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        co_return;
    // The generation keeps this from removing a newer request that reuses the same route and
    // request id; clearing the attached abort before the entry is released keeps this task from
    // aborting itself.
    if (auto entry = connection.registry->unregister_request(route, request_id, generation))
        entry->cancel = nullptr; // this task is ending by itself

    // A failure or a result that is quick to write is written here, without the hand-off to a
    // computation and back.
    WrittenReply written;
    // No value means the call failed, so there is only failure text to write.
    if (!value || value->quick_to_write()) {
        written = write_reply(value, failure, connection.instance, route, request_id, service, method);
    } else {
        auto writing = write_reply_as_job(std::move(value), failure, connection.instance, route, request_id,
                                         std::move(service), std::move(method));
        written = co_await std::move(writing);
    }
    // Registered before the envelope is queued, so the registry knows the streams by the time the
    // peer can answer about them.
    register_payload_streams(std::move(written.streams), connection, route);
    auto sending = connection.outgoing->send(std::move(written.envelope));
    // The result is ignored: on a closed queue the reply is simply dropped.
    co_await std::move(sending);
}

class Executor {
public:
    Executor(ConnectionContext connection, std::shared_ptr<const ServiceRegistry> services)
        : connection_(std::move(connection)), services_(std::move(services))
    {
    }

    // Stops everything the connection started, however the loop ends.
    ~Executor() { connection_.registry->teardown(); }

    // A closed route drops all of that route's registry entries; other non-envelope messages are
    // ignored, and an envelope that fails to parse is logged and skipped while the loop goes on.
    asio::awaitable<void> handle(TransportMessage message)
    {
        if (executor_log()->should_log(spdlog::level::trace))
            executor_log()->trace("Received {}", debug_text(message));
        if (auto* closed = std::get_if<RouteClosed>(&message)) {
            connection_.registry->drop_route(closed->address);
            executor_log()->trace("Route {} is closed", closed->address.as_str());
            co_return;
        }
        const auto* envelope = std::get_if<Envelope>(&message);
        if (!envelope)
            co_return;
        std::optional<RpcMessage> rpc;
        try {
            rpc.emplace(envelope->parse_payload());
        } catch (const std::exception& error) {
            executor_log()->error("Failed to deserialize message: {}", logging::failure_text(error));
            co_return;
        }
        auto handling = handle(envelope->origin, std::move(*rpc));
        co_await std::move(handling);
    }

private:
    asio::awaitable<void> handle(UID route, RpcMessage message)
    {
        // Each message kind goes to its handler; any kind not listed is logged by
        // handle_unsupported.
        auto handling = std::visit(
            util::Overloaded{
                [&](CallRequest& call) { return handle_call(route, std::move(call)); },
                [&](StreamData& data) { return handle_stream_data(route, std::move(data)); },
                [&](StreamClosed& closed) { return handle_stream_closed(route, std::move(closed)); },
                [&](StreamNext& next) { return handle_stream_next(route, next); },
                [&](Cancel& cancel) { return handle_cancel(route, cancel); },
                [&](auto& unsupported) { return handle_unsupported(RpcMessage(std::move(unsupported))); },
            },
            message);
        co_await std::move(handling);
    }

    // A call the service registry cannot dispatch is answered with a failure at once and never
    // registered.
    asio::awaitable<void> handle_call(UID route, CallRequest call)
    {
        std::optional<DispatchedCall> dispatched;
        std::string failure;
        try {
            dispatched.emplace(
                services_->dispatch(call.service, call.method, call.request_id, route, std::move(call.args)));
        } catch (const std::exception& error) {
            failure = logging::failure_text(error);
        }
        if (!dispatched) {
            executor_log()->warn("Call to {}/{} has failed: {}", call.service, call.method, failure);
            auto sending = send(route, Failure{call.request_id, FailureInfo::request(failure)});
            if (!co_await std::move(sending))
                throw transport_dead();
            co_return;
        }
        executor_log()->trace("Request {} Executing call to {}/{}", call.request_id.as_str(), call.service, call.method);
        // Streams found among the arguments are registered before the call runs, so the operation
        // can read them.
        register_payload_streams(std::move(dispatched->streams), connection_, route);
        // A generation tells this registration apart from any other with the same route and
        // request id.
        const auto generation = connection_.registry->new_generation();
        // When the registry refuses the request, the call is dropped with no task and no reply.
        if (!connection_.registry->register_request(route, call.request_id, generation, nullptr))
            co_return;
        // The entry is registered first without a cancel function; the abort is attached once the
        // task exists, matched by generation so it reaches only this registration.
        const auto task = util::spawn(connection_.executor,
                                      execute_call(std::move(dispatched->operation), connection_, route,
                                                   call.request_id, generation, call.service, call.method));
        connection_.registry->attach_request_task(route, call.request_id, generation, [task] { task.abort(); });
    }

    asio::awaitable<void> handle_stream_data(UID route, StreamData data)
    {
        const UID& id = data.stream_id;
        PushOutcome outcome = connection_.registry->deliver_to_stream_from_remote(route, id, data.data);
        if (std::holds_alternative<NotFound>(outcome)) {
            executor_log()->trace("No stream registered for id {}", id.as_str());
        } else if (auto* accepted = std::get_if<Accepted>(&outcome)) {
            // An accepted item may itself carry streams; their records are registered on this
            // route.
            accept(route, id, std::move(accepted->records));
        } else if (std::holds_alternative<ReceiverDead>(outcome)) {
            executor_log()->trace("Receiver [{}] is dead, dropping rpc message", id.as_str());
            // The receiving side is gone, so the stream is only forgotten here; the peer is not
            // told.
            connection_.registry->unregister_stream_from_remote(route, id);
        } else if (std::holds_alternative<BufferFull>(outcome)) {
            executor_log()->warn("Receiver's buffer is overflown, closing stream {}", id.as_str());
            auto closing = close_stream(route, id, std::string(overflow_text));
            co_await std::move(closing);
        } else {
            const std::string text = std::get<NotDeserializable>(outcome).failure_text;
            executor_log()->error("Deserialization error: {}", text);
            auto closing = close_stream(route, id, text);
            co_await std::move(closing);
        }
    }

    void accept(const UID& route, const UID& id, StreamRecords records)
    {
        std::string ids;
        for (const StreamRecord& record : records) {
            ids += ids.empty() ? "" : ", ";
            std::visit([&](const auto& stream) { ids += stream.id.as_str(); }, record);
        }
        register_payload_streams(std::move(records), connection_, route);
        executor_log()->trace("Accepted message to {}, registered new streams: [{}]", id.as_str(), ids);
    }

    // Ends a stream the daemon receives with a failure: the service reads the failure after the
    // items already buffered, and the peer gets the stream's one "stream_closed".
    asio::awaitable<void> close_stream(UID route, UID id, std::string text)
    {
        // No entry means the stream has already ended, and nothing more is sent.
        auto entry = connection_.registry->unregister_stream_from_remote(route, id);
        if (!entry)
            co_return;
        // Claimed before the end is delivered, so the forwarding task cannot answer it first.
        const bool claimed = entry->push->claim_closing();
        // The service sees this failure after the items already buffered.
        entry->push->end(FailureInfo::request(text));
        entry.reset();
        // Only the side that claimed the closing sends the stream's single "stream_closed".
        if (!claimed)
            co_return;
        auto sending = send(route, StreamClosed{id, FailureInfo::request(std::move(text))});
        if (!co_await std::move(sending))
            throw transport_dead();
    }

    asio::awaitable<void> handle_stream_closed(UID route, StreamClosed closed)
    {
        const UID& id = closed.stream_id;
        // The stream the peer closes is either one the daemon receives, which ends with the peer's
        // error, or one it sends, whose pump entry is released.
        if (auto entry = connection_.registry->unregister_stream_from_remote(route, id)) {
            entry->push->end(std::move(closed.error));
            entry.reset();
            executor_log()->trace("Stream {} is closed", id.as_str());
        } else if (auto pump = connection_.registry->unregister_stream_to_remote(route, id)) {
            pump.reset();
            executor_log()->trace("Stream {} is closed", id.as_str());
        } else {
            executor_log()->trace("No stream registered for id {}", id.as_str());
        }
        co_return;
    }

    asio::awaitable<void> handle_stream_next(UID route, StreamNext next)
    {
        executor_log()->trace("Resuming stream {}", next.stream_id.as_str());
        // The count is the credit the peer grants: how many more items the pump may send.
        connection_.registry->resume_stream(route, next.stream_id, next.count);
        co_return;
    }

    asio::awaitable<void> handle_cancel(UID route, Cancel cancel)
    {
        // Removed regardless of generation; releasing the entry with its abort still attached
        // aborts the call task, which then ends without a reply.
        if (auto entry = connection_.registry->unregister_request(route, cancel.request_id)) {
            entry.reset();
            executor_log()->trace("Request {} is cancelled", cancel.request_id.as_str());
        }
        co_return;
    }

    asio::awaitable<void> handle_unsupported(RpcMessage message)
    {
        executor_log()->error("Unsupported RpcMessage: {}", debug_text(message));
        co_return;
    }

    // False when the outgoing queue is closed and the message was dropped.
    asio::awaitable<bool> send(UID route, RpcMessage message)
    {
        auto sending = connection_.outgoing->send(envelope_text(connection_.instance, route, message));
        co_return co_await std::move(sending);
    }

    ConnectionContext connection_;
    std::shared_ptr<const ServiceRegistry> services_;
};

} // namespace

asio::awaitable<void> executor_loop(UID instance, std::shared_ptr<OutgoingQueue> outgoing,
                                    std::shared_ptr<IncomingQueue> incoming,
                                    std::shared_ptr<const ServiceRegistry> services)
{
    // g++ 12 mishandles temporaries in a full-expression that also holds a co_await: each await
    // here and below stands in a statement of its own.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The connection's blocking jobs share one lane, so that a flood of slow calls holds a bounded
    // share of the blocking pool.
    ConnectionContext connection{instance, std::move(outgoing), std::make_shared<Registry>(),
                                 util::with_blocking_lane(task_executor(executor))};
    // Destroyed when the loop ends, normally or by an exception, which tears down the registry.
    Executor messages(std::move(connection), std::move(services));
    // Ends once the incoming queue is closed and drained.
    while (auto message = co_await incoming->receive()) {
        auto handling = messages.handle(std::move(*message));
        co_await std::move(handling);
    }
    executor_log()->trace("Receiver job shut down");
}

} // namespace vendrel::rpc
