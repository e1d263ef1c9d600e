/*
 * Sends a stream to the peer under credit. ready() waits on the Wakeup until a credit arrives or
 * the peer closes, then waits for room on the connection; send or end then spends one credit.
 * granted and closed_by_peer come from the peer's messages, change the shared credit_ and closed_,
 * and wake the waiters. send_last_item and end_stream chain these steps.
 */
#include "vendrel/limit_server/streams.hpp"

#include "vendrel/limit_server/connection.hpp"
#include "vendrel/limit_server/messages.hpp"

namespace bench::vendrel::limit {

OutStream::OutStream(Connection& connection, std::string id, std::string route)
    : connection_(connection), id_(std::move(id)), route_(std::move(route)), item_start_(stream_data_start(id_)),
      wakeup_(connection.executor())
{
}

boost::asio::awaitable<bool> OutStream::ready()
{
    // A loop, because notify wakes every waiter and each one checks the condition again.
    while (!closed_ && credit_ == 0)
        co_await wakeup_.wait();
    // closed_ is checked again after the wait for room, since the peer may close the stream
    // meanwhile.
    if (!closed_)
        co_await connection_.room();
    co_return !closed_;
}

wire::EnvelopeWriter OutStream::item() const
{
    wire::EnvelopeWriter frame(route_, connection_.instance(), 11000);
    frame.json(item_start_);
    return frame;
}

void OutStream::send(wire::EnvelopeWriter item)
{
    --credit_;
    connection_.send_frame(item.json("}").finish());
}

void OutStream::end(std::string_view error)
{
    --credit_;
    closed_ = true;
    connection_.send(route_, stream_closed(id_, error));
    connection_.forget_out_stream(id_);
}

void OutStream::granted(std::uint32_t count)
{
    credit_ += count;
    wakeup_.notify();
}

void OutStream::closed_by_peer()
{
    closed_ = true;
    wakeup_.notify();
}

// Coroutines here never await inside a condition: g++ 12 miscompiles `if (co_await ...)`.
boost::asio::awaitable<void> send_last_item(std::shared_ptr<OutStream> stream, std::string item)
{
    const bool open = co_await stream->ready();
    if (!open)
        co_return;
    auto frame = stream->item();
    frame.json(item);
    stream->send(std::move(frame));
    co_await end_stream(std::move(stream));
}

boost::asio::awaitable<void> end_stream(std::shared_ptr<OutStream> stream, std::string error)
{
    const bool open = co_await stream->ready();
    if (open)
        stream->end(error);
}

} // namespace bench::vendrel::limit
