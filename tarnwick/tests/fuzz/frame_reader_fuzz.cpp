// The request path of the bridge, from the bytes on the socket to the session: the frame reader
// cuts the stream into frames, the handler parses each as a CompositeRequest and serves it
// against a recording session, and the responder writes the answers.
//
// Checks: cutting the stream into any chunks gives the same frames, and the frames with the
// bytes still pending are the stream again; the handler stops the reader exactly at a frame
// that does not parse or asks to exit; every request it serves is answered by exactly one
// well-formed envelope, and calls at most one session operation.

#include <glog/logging.h>
#include <google/protobuf/stubs/logging.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "RecordingSession.h"
#include "frame_collector.h"
#include "handler/ProtobufHandler.h"
#include "transport/FrameReader.h"

namespace vornix::fuzzing {
namespace {

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// Stands in for the TCP client behind the responder: checks each answer as it is sent and
// counts it, keeping nothing.
class AnswerCounter {
 public:
  ProtobufResponder::SendCallback callback() {
    return [this](const void* data, unsigned long size) {
      const std::string frame(static_cast<const char*>(data), size);
      Require(!testing_support::FieldPath(testing_support::ParseFrame(frame)).empty(),
              "an answer is one well-formed envelope with one field set");
      {
        std::lock_guard lock(mutex);
        ++answered;
      }
      arrived.notify_all();
      return 0;
    };
  }

  // Waits a while for `count` answers in all; the number of answers sent by then.
  std::size_t WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return answered >= count; });
    return answered;
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t answered = 0;
};

struct Bridge {
  AnswerCounter answers;
  RecordingSession session;
  ProtobufResponder responder{answers.callback()};
  ProtobufHandler handler{&responder, &session};
  std::size_t answers_expected = 0;
};

struct Cut {
  std::vector<std::string> frames;
  bool readable = true;
  std::size_t pending = 0;
};

// Feeds the stream in chunks of 1 to 16 bytes whose sizes come from the stream itself, or whole
// when `chunked` is false.
Cut CutFrames(std::string_view stream, bool chunked) {
  Cut cut;
  FrameReader reader;
  const auto collect = [&cut](const void* data, int32_t size) {
    cut.frames.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
    return true;
  };
  std::size_t offset = 0;
  while (cut.readable && offset < stream.size()) {
    const std::size_t chunk =
        chunked ? 1 + static_cast<unsigned char>(stream[offset]) % 16 : stream.size() - offset;
    const std::string_view piece = stream.substr(offset, chunk);
    cut.readable = reader.feed(piece.data(), piece.size(), collect);
    offset += piece.size();
  }
  cut.pending = reader.pending();
  return cut;
}

void CheckCutting(std::string_view stream) {
  const Cut whole = CutFrames(stream, false);
  const Cut chunked = CutFrames(stream, true);
  Require(whole.frames == chunked.frames, "chunking the stream does not change its frames");
  Require(whole.readable == chunked.readable, "chunking the stream does not change its validity");
  std::string framed;
  for (const std::string& frame : whole.frames) {
    const auto length = static_cast<int32_t>(frame.size());
    framed.append(reinterpret_cast<const char*>(&length), sizeof(length)).append(frame);
  }
  Require(stream.substr(0, framed.size()) == framed, "frames are the stream's bytes in order");
  Require(!whole.readable || framed.size() + whole.pending == stream.size(), "no byte is lost");
}

// Whether the handler must serve the request (and so answer it), and whether it goes on reading.
struct Expectation {
  bool answered = false;
  bool reading_goes_on = false;
};

Expectation Expect(const void* data, int32_t size) {
  CompositeRequest request;
  if (!request.ParseFromArray(data, size) || request.has_exit()) {
    return {};
  }
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  request.GetReflection()->ListFields(request, &fields);
  return {!fields.empty(), true};
}

void CheckServing(Bridge& bridge, std::string_view stream) {
  FrameReader reader;
  std::size_t served = 0;
  reader.feed(stream.data(), stream.size(), [&](const void* data, int32_t size) {
    const Expectation expected = Expect(data, size);
    const bool goes_on = bridge.handler.HandleMessage(data, static_cast<unsigned long>(size));
    Require(goes_on == expected.reading_goes_on, "the handler stops reading only at a bad frame or exit");
    served += expected.answered;
    return goes_on;
  });
  bridge.answers_expected += served;
  const std::size_t answered = bridge.answers.WaitFor(bridge.answers_expected);
  Require(answered >= bridge.answers_expected, "every served request is answered");
  Require(answered == bridge.answers_expected, "no request is answered twice");
  Require(bridge.session.TakeCalls().size() <= served, "a request calls at most one session operation");
}

}  // namespace
}  // namespace vornix::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Frames that do not parse are logged as errors; the logs would drown the fuzzer's output.
  FLAGS_minloglevel = google::GLOG_FATAL;
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::fuzzing;
  static Bridge bridge;
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  CheckCutting(stream);
  CheckServing(bridge, stream);
  return 0;
}
