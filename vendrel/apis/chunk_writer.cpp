#include "apis/chunk_writer.hpp"

#include "apis/fs_operations.hpp"
#include "util/async_condition.hpp"
#include "util/blocking_pool.hpp"

#include <boost/asio/this_coro.hpp>

#include <deque>
#include <mutex>

namespace vendrel::apis {

using rpc::protocol::Base64;

// Shared with the job, which may still run when the writer is gone.
struct ChunkWriter::State {
    State(SharedFd f, std::shared_ptr<Sha1> d) : file(std::move(f)), digest(std::move(d)) {}

    // Writes the queued chunks until none is left, one fails or the writer gives up.
    void write_queued()
    {
        std::unique_lock lock(mutex);
        while (!queued.empty() && outcome && !abandoned) {
            Base64 chunk = std::move(queued.front());
            queued.pop_front();
            queued_bytes -= chunk.as_bytes().size();
            lock.unlock();
            auto written = write_all(file->get(), chunk.as_bytes());
            if (written && digest)
                digest->update(chunk.as_bytes());
            lock.lock();
            outcome = written;
            changed.notify_all();
        }
        queued.clear();
        queued_bytes = 0;
        writing = false;
        changed.notify_all();
    }

    const SharedFd file;
    const std::shared_ptr<Sha1> digest;
    std::mutex mutex;
    std::deque<Base64> queued;
    std::size_t queued_bytes = 0;
    bool writing = false;
    bool abandoned = false;
    IoResult<void> outcome;
    util::AsyncCondition changed;
};

ChunkWriter::ChunkWriter(SharedFd file, std::shared_ptr<Sha1> digest)
    : state_(std::make_shared<State>(std::move(file), std::move(digest)))
{
}

ChunkWriter::~ChunkWriter()
{
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->queued.clear();
    state_->queued_bytes = 0;
}

boost::asio::awaitable<IoResult<void>> ChunkWriter::write(Base64 chunk)
{
    const auto executor = co_await boost::asio::this_coro::executor;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (state.queued_bytes >= queue_limit && state.outcome) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
    if (!state.outcome)
        co_return state.outcome;
    state.queued_bytes += chunk.as_bytes().size();
    state.queued.push_back(std::move(chunk));
    if (state.writing)
        co_return IoResult<void>();
    state.writing = true;
    lock.unlock();
    util::run_aside(executor, [state = state_] { state->write_queued(); });
    co_return IoResult<void>();
}

boost::asio::awaitable<IoResult<void>> ChunkWriter::finish()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (state.writing) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
    co_return state.outcome;
}

boost::asio::awaitable<void> ChunkWriter::abandon()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.abandoned = true;
    state.queued.clear();
    state.queued_bytes = 0;
    while (state.writing) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
}

} // namespace vendrel::apis
