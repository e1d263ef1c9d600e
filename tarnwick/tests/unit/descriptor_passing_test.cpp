/*
 * Tests the Unix-socket client helpers ConnectUnixSocket and ReceiveDescriptor. A Service listens
 * on a socket in a fresh temporary directory. On its own thread it hands the accepted connection
 * to a scripted serve function, then drains the connection until the client closes. The tests
 * check that a passed descriptor arrives close-on-exec and refers to the same file, that malformed
 * messages give exact error text and leave no descriptor open (counted through /proc/self/fd), and
 * that timeouts, missing services and unusable paths are reported.
 */
#include "transport/DescriptorPassing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wait_bound.h"

namespace {

using namespace std::chrono_literals;

// Sends `descriptors` as one SCM_RIGHTS message with a one-byte payload.
void SendDescriptors(int socket, const std::vector<int>& descriptors) {
  char byte = 'x';
  iovec vector{&byte, 1};
  // CMSG_SPACE pads for alignment: on 64-bit Linux one int gives a 24-byte buffer, while CMSG_LEN
  // below gives 20, the exact header plus data.
  std::vector<char> control(CMSG_SPACE(descriptors.size() * sizeof(int)));
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
  std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
  // The single payload byte is what carries the control message; a stream socket needs at least
  // one data byte for the descriptors to travel with.
  ASSERT_EQ(sendmsg(socket, &message, 0), 1);
}

size_t OpenDescriptorCount() {
  // The directory iterator holds a descriptor of its own while counting, but it does so on every
  // call, so counts taken before and after still compare.
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator{});
}

// A descriptor-passing service on a socket in a fresh directory; `serve` runs
// on its thread with the accepted connection.
class Service {
 public:
  explicit Service(std::function<void(int)> serve) {
    char pattern[] = "/tmp/fdpass-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place and returns that same buffer, which is copied into
    // directory_ before `pattern` leaves scope.
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/service.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    // The destructor joins this thread before closing listener_, so the thread never sees the
    // listener closed under it.
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      serve(connection);
      // Keep the connection open until the client is done with it.
      char byte;
      // Reads until the client closes or the read fails, so the service never ends the connection
      // first.
      while (read(connection, &byte, 1) > 0) {
      }
      close(connection);
    });
  }
  ~Service() {
    thread_.join();
    close(listener_);
    std::filesystem::remove_all(directory_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

struct Received {
  int descriptor;
  int socket;
  std::string error;
};

Received ConnectAndReceive(const Service& service,
                           std::chrono::milliseconds timeout = vornix::testing_support::kWaitBound) {
  // -1 marks no descriptor and no socket. The socket number is kept after close because the error
  // texts name it.
  Received result{-1, -1, {}};
  result.socket = vornix::ConnectUnixSocket(service.path(), result.error);
  if (result.socket < 0) {
    return result;
  }
  result.descriptor = vornix::ReceiveDescriptor(result.socket, result.error, timeout);
  // Closing the socket lets the Service thread's drain loop reach end of file, and the
  // destructor's join waits for that.
  close(result.socket);
  return result;
}

TEST(DescriptorPassing, ReceivesTheDescriptorCloseOnExec) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  Service service([&](int connection) { SendDescriptors(connection, {pipe_ends[1]}); });
  const Received received = ConnectAndReceive(service);
  ASSERT_GE(received.descriptor, 0) << received.error;
  EXPECT_TRUE(received.error.empty());
  // pipe() does not set FD_CLOEXEC on the ends it creates, so the flag seen here was set on the
  // receiving side.
  EXPECT_NE(fcntl(received.descriptor, F_GETFD) & FD_CLOEXEC, 0);

  struct stat sent_stat{}, received_stat{};
  fstat(pipe_ends[1], &sent_stat);
  fstat(received.descriptor, &received_stat);
  // A matching inode shows that the received number is a new descriptor for the same pipe.
  EXPECT_EQ(sent_stat.st_ino, received_stat.st_ino);
  close(received.descriptor);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(DescriptorPassing, ConnectedSocketIsCloseOnExec) {
  Service service([](int connection) { shutdown(connection, SHUT_WR); });
  std::string error;
  const int socket = vornix::ConnectUnixSocket(service.path(), error);
  ASSERT_GE(socket, 0) << error;
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  close(socket);
}

struct RefusedCase {
  const char* name;
  std::function<void(int)> serve;
  std::string expected_suffix;  // after "Source fd N"
};

TEST(DescriptorPassing, RefusedMessagesLeakNoDescriptor) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const std::vector<RefusedCase> cases = {
      {"closes at once", [](int connection) { shutdown(connection, SHUT_WR); }, " closed connection"},
      {"data without descriptor", [](int connection) { ASSERT_EQ(write(connection, "hello", 5), 5); },
       ": unexpected message size: 0"},
      {"two descriptors", [&](int connection) { SendDescriptors(connection, {pipe_ends[0], pipe_ends[1]}); },
       ": unexpected message size: " + std::to_string(CMSG_LEN(2 * sizeof(int)))},
      {"three descriptors", [&](int connection) {
         // Going by the expected texts, two descriptors fit in the receiver's control room and are
         // refused by size, while three overflow it and are reported as truncated.
         SendDescriptors(connection, {pipe_ends[0], pipe_ends[1], pipe_ends[0]});
       },
       ": control message truncated"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    // The count is taken before the Service exists and after it is destroyed. The listener, the
    // connection and any descriptor that was received and refused must therefore all be closed
    // again; the pipe ends stay open across both counts.
    const size_t before = OpenDescriptorCount();
    {
      Service service(refused.serve);
      const Received received = ConnectAndReceive(service);
      EXPECT_EQ(received.descriptor, -1);
      // received.socket is closed by now, but its number still appears in the expected text.
      EXPECT_EQ(received.error, "Source fd " + std::to_string(received.socket) + refused.expected_suffix);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(DescriptorPassing, SilentServiceTimesOut) {
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  // The service sends nothing and blocks reading release[0], so the receive must give up at its
  // timeout. Closing release[1] afterwards ends that read, so the destructor's join can return.
  Service service([&](int) {
    char byte;
    (void)!read(release[0], &byte, 1);
  });
  const Received received = ConnectAndReceive(service, 200ms);
  EXPECT_EQ(received.descriptor, -1);
  EXPECT_EQ(received.error,
            "Source fd " + std::to_string(received.socket) + ": no descriptor received within 200 ms");
  close(release[1]);
  close(release[0]);
}

TEST(DescriptorPassing, UnreachableServiceIsReported) {
  // The pid in the name keeps the missing directory distinct from those of other runs.
  const std::string missing = "/tmp/fdpass-missing-" + std::to_string(getpid()) + "/service.sock";
  std::string error;
  EXPECT_EQ(vornix::ConnectUnixSocket(missing, error), -1);
  EXPECT_EQ(error, "Couldn't connect to unix service: '" + missing + "': No such file or directory");
}

TEST(DescriptorPassing, PathsThatDoNotFitAreRefused) {
  // The second path holds an embedded zero that would cut it short at "/tmp/a". Both paths must be
  // refused with a message and must leave the descriptor count unchanged.
  const std::vector<std::string> paths = {
      "/tmp/" + std::string(103, 'p'),  // 108 characters: no room for the terminating zero
      std::string("/tmp/a\0b", 8),
  };
  for (const auto& path : paths) {
    std::string error;
    const size_t before = OpenDescriptorCount();
    EXPECT_EQ(vornix::ConnectUnixSocket(path, error), -1);
    EXPECT_EQ(error.rfind("Couldn't connect to unix service: '", 0), 0u) << error;
    EXPECT_NE(error.find("invalid socket path"), std::string::npos) << error;
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

}  // namespace
