#include "responder/FrameWriter.h"

#include <utility>

namespace vornix {

FrameWriter::FrameWriter(Send send, SendWithoutWaiting send_without_waiting)
    : send(std::move(send)), send_without_waiting(std::move(send_without_waiting)) {}

void FrameWriter::Write(std::vector<char> frame) {
  {
    std::lock_guard lock(mutex);
    if (writing || !waiting.empty() || !send_without_waiting) {
      waiting.push_back({std::move(frame), 0});
      if (!writing) {
        DrainLater();
      }
      return;
    }
    writing = true;
  }
  const long taken = send_without_waiting(frame.data(), frame.size());
  std::lock_guard lock(mutex);
  writing = false;
  // The rest of a frame goes before the frames handed over while it was being written.
  if (taken >= 0 && static_cast<std::size_t>(taken) < frame.size()) {
    waiting.push_front({std::move(frame), static_cast<std::size_t>(taken)});
  }
  if (!waiting.empty()) {
    DrainLater();
  }
}

void FrameWriter::DrainLater() {
  if (!drain_asked) {
    drain_asked = true;
    sender.submit([this] { Drain(); });
  }
}

void FrameWriter::Drain() {
  std::unique_lock lock(mutex);
  drain_asked = false;
  while (!writing && !waiting.empty()) {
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
