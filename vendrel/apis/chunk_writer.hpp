#pragma once

#include "apis/io_result.hpp"
#include "apis/sha1.hpp"
#include "apis/staged_write.hpp"
#include "rpc/protocol/base64.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace vendrel::apis {

// Writes the chunks of a stream to a file, in the order they are given, on a pool thread, while
// the connection's worker goes on reading and decoding the chunks after them. With a digest, a
// second job feeds the same chunks through it in the same order, beside the writing: each chunk
// costs the longer of the two, not their sum.
//
// Starting a job wakes a pool thread, which costs the connection's worker more than decoding the
// chunk did. So a job that has taken every chunk looks for more a few times before it ends: while
// the stream flows, queuing a chunk wakes nothing.
class ChunkWriter {
public:
    // How many bytes may wait to be written, or to be hashed, before `write` waits for room.
    static constexpr std::size_t queue_limit = 1 << 20;
    // How often, and how many times, a job that found no chunk looks again before it ends.
    static constexpr std::chrono::microseconds idle_look{100};
    static constexpr int idle_looks = 10;

    ChunkWriter(SharedFd file, std::shared_ptr<Sha1> digest);
    // Drops the chunks not written yet; a job that runs stops after its chunk.
    ~ChunkWriter();

    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Queues the chunk, once there is room. The failure of an earlier write, if any, instead:
    // nothing is written after a failure.
    boost::asio::awaitable<IoResult<void>> write(rpc::protocol::Base64 chunk);

    // Waits until every queued chunk is written and hashed; the first failure, if any. The jobs
    // end as soon as they have taken every chunk.
    boost::asio::awaitable<IoResult<void>> finish();

    // Drops the chunks not written yet and waits until the jobs that run, if any, have stopped.
    boost::asio::awaitable<void> abandon();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vendrel::apis
