#include "responder/FrameWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wait_bound.h"

namespace vornix {
namespace {

constexpr auto kPatience = testing_support::kWaitBound;

// The connection's far end: keeps the bytes in arrival order. Writing without waiting takes
// what `take` says for each attempt, in turn (then everything); writing with waiting takes all.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(std::vector<long> take = {}) : take(std::move(take)) {}

  // Runs `during` inside the first write without waiting, before it takes anything.
  void DuringFirstAttempt(std::function<void()> during) { during_first = std::move(during); }

  FrameWriter::Send send() {
    return [this](const void* data, unsigned long size) {
      Append(data, size);
      return 0;
    };
  }

  FrameWriter::SendWithoutWaiting sendWithoutWaiting() {
    return [this](const void* data, unsigned long size) -> long {
      if (std::function<void()> during = std::exchange(during_first, nullptr)) {
        during();
      }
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

  // How many writes without waiting were tried.
  std::size_t Attempts() {
    std::lock_guard lock(mutex);
    return attempt;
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
  std::function<void()> during_first;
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
    ScriptedConnection connection(c.take);
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    for (const char* text : {"aaaa", "bbbb", "cccc"}) {
      writer.Write(Frame(text));
    }
    EXPECT_EQ(connection.Await(c.expected.size()), c.expected);
  }
}

TEST(FrameWriter, WithoutWritingAtOnceTheSenderThreadWritesEverything) {
  ScriptedConnection connection;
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
  ScriptedConnection connection(take);
  {
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kThreads; ++producer) {
      producers.emplace_back([&writer, producer] {
        for (int frame = 0; frame < kFrames; ++frame) {
          char text[kFrameSize + 1];
          std::snprintf(text, sizeof(text), "%c%07u", 'a' + producer, static_cast<unsigned>(frame) % 10000000u);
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

// Frames another thread hands over while a frame is being written go out right after it, on the
// writing thread, in one more write; when the connection does not take them all, the sender
// thread writes the rest, and every frame still arrives whole and in order.
TEST(FrameWriter, FramesHandedOverDuringAWriteFollowItOnTheWritingThread) {
  const std::vector<WriteCase> cases{
      {"taken whole at once", {}, "aaaabbbbcccc"},
      {"the first frame taken in part", {2}, "aaaabbbbcccc"},
      {"the frames that followed taken in part", {4, 5}, "aaaabbbbcccc"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnection connection(c.take);
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    connection.DuringFirstAttempt([&writer] {
      std::thread other([&writer] {
        writer.Write(Frame("bbbb"));
        writer.Write(Frame("cccc"));
      });
      other.join();
    });
    writer.Write(Frame("aaaa"));
    EXPECT_EQ(connection.Await(c.expected.size()), c.expected);
    EXPECT_EQ(connection.Attempts(), c.take.size() == 1 ? 1U : 2U);
  }
}

// Frames handed over while gathering, by this thread and another, wait until the gathering ends
// and then go out in one write, whole and in the order they were handed over.
TEST(FrameWriter, GatheredFramesGoOutTogetherInOrder) {
  const std::vector<WriteCase> cases{
      {"taken whole at once", {}, "aaaabbbbcccc"},
      {"part taken at once, the rest later", {6}, "aaaabbbbcccc"},
      {"nothing taken at once", {0}, "aaaabbbbcccc"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnection connection(c.take);
    FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
    writer.BeginGathering();
    writer.Write(Frame("aaaa"));
    std::thread other([&writer] { writer.Write(Frame("bbbb")); });
    other.join();
    writer.Write(Frame("cccc"));
    EXPECT_EQ(connection.Attempts(), 0U);
    writer.EndGathering();
    EXPECT_EQ(connection.Await(c.expected.size()), c.expected);
    EXPECT_EQ(connection.Attempts(), 1U);
  }
}

// Overlapping gatherings: the frames go out when the last one ends, and frames handed over
// after it go out on their own, behind them.
TEST(FrameWriter, FramesWaitForTheLastGatheringToEnd) {
  ScriptedConnection connection;
  FrameWriter writer(connection.send(), connection.sendWithoutWaiting());
  writer.BeginGathering();
  writer.BeginGathering();
  writer.Write(Frame("aaaa"));
  writer.EndGathering();
  writer.Write(Frame("bbbb"));
  EXPECT_EQ(connection.Attempts(), 0U);
  writer.EndGathering();
  writer.Write(Frame("cccc"));
  EXPECT_EQ(connection.Await(12), "aaaabbbbcccc");
  EXPECT_EQ(connection.Attempts(), 2U);
}

// Frames that the sender thread still writes when the gathering ends follow the earlier ones.
TEST(FrameWriter, GatheringBehindFramesOfTheSenderThreadKeepsTheOrder) {
  ScriptedConnection connection;
  FrameWriter writer(connection.send());
  writer.Write(Frame("aaaa"));
  writer.BeginGathering();
  writer.Write(Frame("bbbb"));
  writer.EndGathering();
  writer.Write(Frame("cccc"));
  EXPECT_EQ(connection.Await(12), "aaaabbbbcccc");
}

}  // namespace
}  // namespace vornix
