#include "apis/chunk_writer.hpp"

#include "apis/fs_operations.hpp"
#include "util/async_condition.hpp"
#include "util/blocking_pool.hpp"

#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vendrel::apis {

using rpc::protocol::Base64;

namespace {

using SharedChunk = std::shared_ptr<const Base64>;

// The chunks one job has still to take, in order. The writing and the hashing job each have one
// and share the chunks: a chunk is freed once both are done with it.
struct Lane {
    std::deque<SharedChunk> queued;
    std::size_t queued_bytes = 0;
    bool running = false;

    void push(const SharedChunk& chunk)
    {
        queued_bytes += chunk->as_bytes().size();
        queued.push_back(chunk);
    }

    SharedChunk pop()
    {
        SharedChunk chunk = std::move(queued.front());
        queued.pop_front();
        queued_bytes -= chunk->as_bytes().size();
        return chunk;
    }

    // True when a job is to start for the lane, which then counts as running.
    bool claim_start()
    {
        if (running || queued.empty())
            return false;
        running = true;
        return true;
    }

    void drop()
    {
        queued.clear();
        queued_bytes = 0;
    }
};

} // namespace

// Shared with the jobs, which may outlast the writer.
struct ChunkWriter::State : std::enable_shared_from_this<State> {
    State(SharedFd f, std::shared_ptr<Sha1> d) : file(std::move(f)), digest(std::move(d)) {}

    // Starts a job for each lane that has chunks waiting and none running. Unlocks `lock`, which
    // holds `mutex`.
    void start_jobs(const boost::asio::any_io_executor& executor, std::unique_lock<std::mutex>& lock)
    {
        const bool start_writing = writing.claim_start();
        const bool start_hashing = hashing.claim_start();
        lock.unlock();
        if (start_writing)
            util::run_aside(executor, [state = shared_from_this()] { state->write_queued(); });
        if (start_hashing)
            util::run_aside(executor, [state = shared_from_this()] { state->hash_queued(); });
    }

    // Takes the lane's chunks through `work` until none is left (once it has looked again), a
    // write fails or the writer gives up.
    template <class Work>
    void run(Lane& lane, Work work)
    {
        std::unique_lock lock(mutex);
        int looks_left = idle_looks;
        while (outcome && !abandoned) {
            if (lane.queued.empty()) {
                if (finishing || looks_left-- == 0)
                    break;
                look_again.wait_for(lock, idle_look);
                continue;
            }
            looks_left = idle_looks;
            SharedChunk chunk = lane.pop();
            lock.unlock();
            IoResult<void> done = work(chunk->as_bytes());
            chunk.reset();
            lock.lock();
            if (!done)
                outcome = std::move(done);
            changed.notify_all();
        }
        lane.drop();
        lane.running = false;
        changed.notify_all();
    }

    // Ends the jobs as soon as they find no chunk, instead of looking again.
    void end_jobs_when_idle(bool abandon)
    {
        finishing = true;
        abandoned = abandoned || abandon;
        look_again.notify_all();
    }

    void write_queued()
    {
        run(writing, [this](std::span<const std::uint8_t> bytes) { return write_all(file->get(), bytes); });
    }

    void hash_queued()
    {
        run(hashing, [this](std::span<const std::uint8_t> bytes) {
            digest->update(bytes);
            return IoResult<void>();
        });
    }

    bool has_room() const
    {
        return writing.queued_bytes < queue_limit && hashing.queued_bytes < queue_limit;
    }

    bool running() const { return writing.running || hashing.running; }

    void drop_queued()
    {
        writing.drop();
        hashing.drop();
    }

    const SharedFd file;
    const std::shared_ptr<Sha1> digest;
    std::mutex mutex;
    Lane writing;
    Lane hashing;
    std::condition_variable look_again;
    bool finishing = false;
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
    state_->end_jobs_when_idle(true);
    state_->drop_queued();
}

boost::asio::awaitable<IoResult<void>> ChunkWriter::write(Base64 chunk)
{
    const auto executor = co_await boost::asio::this_coro::executor;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (!state.has_room() && state.outcome) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
    if (!state.outcome)
        co_return state.outcome;
    const auto shared = std::make_shared<const Base64>(std::move(chunk));
    state.writing.push(shared);
    if (state.digest)
        state.hashing.push(shared);
    state.start_jobs(executor, lock);
    co_return IoResult<void>();
}

boost::asio::awaitable<IoResult<void>> ChunkWriter::finish()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.end_jobs_when_idle(false);
    while (state.running()) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
    co_return state.outcome;
}

boost::asio::awaitable<void> ChunkWriter::abandon()
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.end_jobs_when_idle(true);
    state.drop_queued();
    while (state.running()) {
        co_await state.changed.wait(lock);
        lock.lock();
    }
}

} // namespace vendrel::apis
