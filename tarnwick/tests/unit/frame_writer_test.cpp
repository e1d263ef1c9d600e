#include "responder/FrameWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornix {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// The connection's far end: keeps the bytes in arrival order. Writing without waiting takes
// what `take` says for each attempt, in turn (then everything); writing with waiting takes all.
class Connection {
 public:
  explicit Connection(std::vector<long> take = {}) : take(std::move(take)) {}

  FrameWriter::Send send() {
    return [this](const void* data, unsigned long size) {
      Append(data, size);
      return 0;
    };
  }

  FrameWriter::SendWithoutWaiting sendWithoutWaiting() {
    return [this](const void* data, unsigned long size) -> long {
      long taken = static_cast<long>(size);
      {
        std::lock_guard lock(mutex);
        if (attempt < take.size()) {
          taken = std::min(take[attempt], static_cast<long>(size));
        }
        ++attempt;
      }
      if (taken > 0) {
        Append(data, static_cast<unsigned long>(taken));
      }
      return taken;
    };
  }

  // The bytes, once `size` of them arrived.
  std::string Await(std::size_t size) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, kPatience, [&] { return bytes.size() >= size; });
    return bytes;
  }

 private:
  void Append(const void* data, unsigned long size) {
    {
      std::lock_guard lock(mutex);
      bytes.append(static_cast<const char*>(data), size);
    }
    arrived.notify_all();
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;
  std::vector<long> take;
  std::size_t attempt = 0;
};

std::vector<char> Frame(const std::string& text) { return {text.begin(), text.end()}; }

struct WriteCase {
  const char* name;
  std::vector<long> take;  // what each attempt without waiting takes; -1 for a failed connection
  std::string expected;
};

// Frames written one after the other on one thread, whatever the connection takes at once.
TEST(FrameWriter, WritesEachFrameWholeAndInOrder) {
  const std::vector<WriteCase> cases{
      {"taken whole at once", {}, "aaaabbbbcccc"},
      {"nothing taken at once", {0, 0, 0}, "aaaabbbbcccc"},
      {"part taken at once, the rest later", {2, 4, 4}, "aaaabbbbcccc"},
      {"a failed connection drops the frame", {-1, 4, 4}, "bbbbcccc"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(c.take);
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    for (const char* text : {"aaaa", "bbbb", "cccc"}) {
      writer.Write(Frame(text));
    }
    EXPECT_EQ(connection.Await(c.expected.size()), c.expected);
  }
}

TEST(FrameWriter, WithoutWritingAtOnceTheSenderThreadWritesEverything) {
  Connection connection;
  FrameWriter writer(connection.send());
  writer.Write(Frame("aaaa"));
  writer.Write(Frame("bbbb"));
  EXPECT_EQ(connection.Await(8), "aaaabbbb");
}

// Several producers, some of whose frames the connection takes only in part: every frame
// arrives whole, and each producer's frames in the order it wrote them.
TEST(FrameWriter, FramesOfSeveralThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  constexpr std::size_t kFrameSize = 8;
  std::vector<long> take;
  for (int attempt = 0; attempt < kThreads * kFrames; ++attempt) {
    take.push_back(attempt % 3 == 0 ? 3 : static_cast<long>(kFrameSize));
  }
  Connection connection(take);
  {
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kThreads; ++producer) {
      producers.emplace_back([&writer, producer] {
        for (int frame = 0; frame < kFrames; ++frame) {
          char text[kFrameSize + 1];
          std::snprintf(text, sizeof(text), "%c%07d", 'a' + producer, frame);
          writer.Write(Frame(text));
        }
      });
    }
    for (std::thread& producer : producers) {
      producer.join();
    }
    connection.Await(kThreads * kFrames * kFrameSize);
  }
  const std::string bytes = connection.Await(kThreads * kFrames * kFrameSize);
  ASSERT_EQ(bytes.size(), kThreads * kFrames * kFrameSize);
  std::vector<int> next(kThreads, 0);
  for (std::size_t offset = 0; offset < bytes.size(); offset += kFrameSize) {
    const int producer = bytes[offset] - 'a';
    ASSERT_GE(producer, 0);
    ASSERT_LT(producer, kThreads);
    EXPECT_EQ(std::stoi(bytes.substr(offset + 1, kFrameSize - 1)), next[producer]++) << "at byte " << offset;
  }
}

}  // namespace
}  // namespace vornix
