/*
 * Runs the adapter as a child process whose standard input and output are two pipes, and speaks
 * the Debug Adapter Protocol over them. Send frames each request behind a Content-Length header
 * and gives it the next sequence number. Await pulls messages through Receive until the matching
 * response and the wanted events have all come. Receive keeps unconsumed bytes between calls, so a
 * message split over several reads, or several messages in one read, are both handled.
 */
#include "dap_client/DapConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarnwick_bench {

namespace {

// Receive gives up after a minute with nothing to read on the adapter's output.
constexpr int kReceiveTimeoutMs = 60'000;
constexpr std::string_view kLengthHeader = "Content-Length: ";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Loops because write may accept only part of the data; an interrupted call is retried, and a zero
// or negative result fails.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      Fail("cannot write to the adapter");
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

DapConnection::DapConnection(const std::string& adapter, const std::string& lldb_server) {
  int requests[2];
  int replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
    Fail("pipe failed");
  }
  ChildProcess::Options options;
  options.argv = {adapter};
  options.extra_env = {{"LLDB_DEBUGSERVER_PATH", lldb_server}};
  options.stdin_fd = requests[0];
  options.stdout_fd = replies[1];
  process = std::make_unique<ChildProcess>(options);
  // The parent closes the child's ends so that the adapter exiting gives end-of-file on
  // from_adapter, which Receive reports as a failure.
  close(requests[0]);
  close(replies[1]);
  to_adapter = requests[1];
  from_adapter = replies[0];
}

DapConnection::~DapConnection() {
  close(to_adapter);
  close(from_adapter);
}

int64_t DapConnection::Send(const std::string& command, boost::json::object arguments) {
  const int64_t seq = next_seq++;
  const std::string body = boost::json::serialize(boost::json::object{
      {"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", std::move(arguments)}});
  WriteAll(to_adapter, std::string(kLengthHeader) + std::to_string(body.size()) + std::string(kHeaderEnd) + body);
  return seq;
}

boost::json::object DapConnection::Await(int64_t seq, std::vector<std::string> events) {
  bool answered = false;
  boost::json::object stopped;
  // The body of a "stopped" event is kept whether or not it was awaited; events not listed and
  // responses to other requests are dropped.
  while (!answered || !events.empty()) {
    boost::json::object message = Receive();
    const boost::json::string& type = message.at("type").as_string();
    if (type == "response" && message.at("request_seq").to_number<int64_t>() == seq) {
      if (!message.at("success").as_bool()) {
        Fail("adapter refused request: " + boost::json::serialize(message));
      }
      answered = true;
    } else if (type == "event") {
      const std::string event(message.at("event").as_string());
      if (event == "stopped") {
        stopped = message.at("body").as_object();
      }
      const auto found = std::find(events.begin(), events.end(), event);
      if (found != events.end()) {
        events.erase(found);
      }
    }
  }
  return stopped;
}

boost::json::object DapConnection::Receive() {
  while (true) {
    const size_t header_end = received.find(kHeaderEnd);
    if (header_end != std::string::npos) {
      const size_t length_at = received.find(kLengthHeader);
      if (length_at == std::string::npos || length_at > header_end) {
        Fail("adapter message without Content-Length");
      }
      // stoul reads the digits after the header name and stops at the CR: for "Content-Length:
      // 42\r\n\r\n{...}" the length is 42, and the body starts four bytes after the header end.
      const size_t length = std::stoul(received.substr(length_at + kLengthHeader.size()));
      const size_t body_at = header_end + kHeaderEnd.size();
      // Until the whole body is buffered, fall through and read more.
      if (received.size() >= body_at + length) {
        boost::json::value message = boost::json::parse(std::string_view(received).substr(body_at, length));
        // Only this message is erased; bytes of a following message stay buffered for the next
        // call.
        received.erase(0, body_at + length);
        return std::move(message.as_object());
      }
    }
    pollfd waiting{from_adapter, POLLIN, 0};
    if (poll(&waiting, 1, kReceiveTimeoutMs) == 0) {
      Fail("the adapter sent nothing in time");
    }
    char buffer[65536];
    const ssize_t length = read(from_adapter, buffer, sizeof(buffer));
    if (length == 0) {
      Fail("the adapter closed its output");
    }
    if (length > 0) {
      received.append(buffer, static_cast<size_t>(length));
    } else if (errno != EINTR) {
      Fail("cannot read from the adapter");
    }
  }
}

}  // namespace tarnwick_bench
