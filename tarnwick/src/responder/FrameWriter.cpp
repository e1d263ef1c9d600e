#include "responder/FrameWriter.h"

#include <utility>

namespace vornix {

FrameWriter::FrameWriter(Send send, SendWithoutWaiting send_without_waiting)
    : send(std::move(send)), send_without_waiting(std::move(send_without_waiting)) {}

void FrameWriter::Write(std::vector<char> frame) {
  {
    std::lock_guard lock(mutex);
    if (gatherings > 0 || writing || !waiting.empty() || !send_without_waiting) {
      waiting.push_back({std::move(frame), 0});
      if (!writing) {
        DrainLater();
      }
      return;
    }
    writing = true;
  }
  WriteAtOnce(std::move(frame));
}

void FrameWriter::BeginGathering() {
  std::lock_guard lock(mutex);
  ++gatherings;
}

// A write in progress, on a producer or on the sender thread, takes care of the waiting frames
// when it ends.
void FrameWriter::EndGathering() {
  std::vector<char> gathered;
  {
    std::lock_guard lock(mutex);
    if (--gatherings > 0 || writing || waiting.empty()) {
      return;
    }
    if (!send_without_waiting) {
      DrainLater();
      return;
    }
    gathered = TakeWaiting();
    writing = true;
  }
  WriteAtOnce(std::move(gathered));
}

// Frames handed over while `bytes` were being written go out after them on this thread too, in
// one more write, rather than by a wake-up of the sender thread; what comes after that is the
// sender thread's, so that no producer writes for the others for long.
void FrameWriter::WriteAtOnce(std::vector<char> bytes) {
  for (bool first = true;; first = false) {
    const long taken = send_without_waiting(bytes.data(), bytes.size());
    std::lock_guard lock(mutex);
    writing = false;
    // The rest goes before the frames handed over while it was being written.
    const bool connection_full = taken >= 0 && static_cast<std::size_t>(taken) < bytes.size();
    if (connection_full) {
      waiting.push_front({std::move(bytes), static_cast<std::size_t>(taken)});
    }
    if (waiting.empty() || gatherings > 0) {
      return;
    }
    if (!first || connection_full) {
      DrainLater();
      return;
    }
    bytes = TakeWaiting();
    writing = true;
  }
}

std::vector<char> FrameWriter::TakeWaiting() {
  std::vector<char> joined;
  if (waiting.size() == 1 && waiting.front().written == 0) {
    joined = std::move(waiting.front().frame);
    waiting.clear();
    return joined;
  }
  std::size_t size = 0;
  for (const Waiting& next : waiting) {
    size += next.frame.size() - next.written;
  }
  joined.reserve(size);
  for (const Waiting& next : waiting) {
    joined.insert(joined.end(), next.frame.begin() + static_cast<std::ptrdiff_t>(next.written), next.frame.end());
  }
  waiting.clear();
  return joined;
}

void FrameWriter::DrainLater() {
  if (gatherings == 0 && !drain_asked) {
    drain_asked = true;
    sender.submit([this] { Drain(); });
  }
}

void FrameWriter::Drain() {
  std::unique_lock lock(mutex);
  drain_asked = false;
  while (!writing && gatherings == 0 && !waiting.empty()) {
    Waiting next = std::move(waiting.front());
    waiting.pop_front();
    writing = true;
    lock.unlock();
    send(next.frame.data() + next.written, next.frame.size() - next.written);
    lock.lock();
    writing = false;
  }
}

}  // namespace vornix
