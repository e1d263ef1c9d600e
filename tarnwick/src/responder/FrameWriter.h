#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/QueueProcessor.h"

namespace vornix {

// Writes whole frames in the order they are handed over. While no frame is being written or
// waits to be, a frame goes out at once on the calling thread, as far as the connection takes
// it without waiting, and so do the frames handed over meanwhile, in one more write; what the
// connection does not take, and what comes later still, is written by the response sender
// thread, which may wait for a slow peer. So a frame usually costs no thread hand-off, and no
// producer ever waits for the peer or for another producer's write.
class FrameWriter {
 public:
  // Writes all bytes, waiting as long as needed; its result is not examined.
  using Send = std::function<int(const void* data, unsigned long size)>;
  // Writes what the connection takes without waiting; the number of bytes written, or a
  // negative number when the connection failed (the frame is then dropped).
  using SendWithoutWaiting = std::function<long(const void* data, unsigned long size)>;

  // Without `send_without_waiting`, every frame is written by the response sender thread.
  explicit FrameWriter(Send send, SendWithoutWaiting send_without_waiting = nullptr);

  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Frames still waiting when the writer is destroyed are not written.
  void Write(std::vector<char> frame);

  // Frames handed over from BeginGathering until the matching EndGathering, by any thread, wait
  // and then go out together, in one write as far as the connection takes them at once: the
  // peer is woken once for them instead of once per frame. Gatherings may overlap; the frames
  // go out when the last one ends.
  void BeginGathering();
  void EndGathering();

 private:
  struct Waiting {
    std::vector<char> frame;
    std::size_t written;
  };

  // Writes `bytes` on the calling thread as far as the connection takes them without waiting,
  // then the frames handed over meanwhile; the rest goes before every waiting frame. Called
  // with `writing` set, without `mutex`.
  void WriteAtOnce(std::vector<char> bytes);
  // Takes every waiting frame out, joined into one run of bytes. Needs `mutex`.
  std::vector<char> TakeWaiting();
  // Has the sender thread write the waiting frames, unless it is already asked to or frames are
  // being gathered. Needs `mutex`.
  void DrainLater();
  // On the sender thread: writes the waiting frames in order.
  void Drain();

  Send send;
  SendWithoutWaiting send_without_waiting;
  std::mutex mutex;
  // A frame is being written; the next one waits until it is whole on the connection.
  bool writing = false;
  bool drain_asked = false;
  // Gatherings begun and not yet ended.
  int gatherings = 0;
  std::deque<Waiting> waiting;
  // Declared last: stops before the members its tasks use go away.
  QueueProcessor sender;
};

}  // namespace vornix
