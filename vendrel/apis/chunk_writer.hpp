#pragma once

#include "apis/io_result.hpp"
#include "apis/sha1.hpp"
#include "apis/staged_write.hpp"
#include "rpc/protocol/base64.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vendrel::apis {

// Writes the chunks of a stream to a file, in the order they are given, on a pool thread, while
// the connection's worker goes on reading and decoding the chunks after them. One job at a time
// writes, and it takes every chunk queued before it ends: a chunk that arrives while it runs
// costs no hand-off of its own. With a digest, each chunk written is fed through it.
class ChunkWriter {
public:
    // How many bytes may wait to be written before `write` waits for room.
    static constexpr std::size_t queue_limit = 1 << 20;

    ChunkWriter(SharedFd file, std::shared_ptr<Sha1> digest);
    // Drops the chunks not written yet; a job that runs stops after its chunk.
    ~ChunkWriter();

    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Queues the chunk, once there is room. The failure of an earlier write, if any, instead:
    // nothing is written after a failure.
    boost::asio::awaitable<IoResult<void>> write(rpc::protocol::Base64 chunk);

    // Waits until every queued chunk is written; the first failure, if any.
    boost::asio::awaitable<IoResult<void>> finish();

    // Drops the chunks not written yet and waits until the job that runs, if any, has stopped.
    boost::asio::awaitable<void> abandon();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vendrel::apis
