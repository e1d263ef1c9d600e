/*
 * Tests ReadSocketOwnerAnswer, which reads one netlink socket-diagnostics answer for a given local
 * and remote address pair and request sequence into a SocketOwner, and PeerSocketOwner, which
 * finds the owner of the accepting end of a real loopback connection. The table test builds
 * answers shaped as the kernel writes them with Message, SocketAnswer and ErrorAnswer, and
 * compares results through Describe so kind, uid and reason are checked as one string. The live
 * tests open connections within this process, so the expected owner is the effective uid.
 */
#include "transport/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "wait_bound.h"

namespace vornix {
namespace {

// Sequence of the request; answers built with any other number read as answers to another request.
constexpr uint32_t kSequence = 9;

// Tries IPv4 first, then IPv6; text that parses as neither leaves zeroed storage with family 0.
// The port is stored in network byte order.
sockaddr_storage Address(const char* text, uint16_t port) {
  sockaddr_storage storage{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
  } else if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
  }
  return storage;
}

// kServer is the local end and kClient the remote end of every default answer and of every lookup
// in the table.
const sockaddr_storage kServer = Address("127.0.0.1", 41000);
const sockaddr_storage kClient = Address("127.0.0.1", 50412);

// kFailed breaks out of the switch so its reason is appended, letting one string comparison check
// both kind and reason.
std::string Describe(const SocketOwner& owner) {
  switch (owner.kind) {
    case SocketOwner::Kind::kOwned:
      return "owned by " + std::to_string(owner.uid);
    case SocketOwner::Kind::kNoSuchSocket:
      return "no such socket";
    case SocketOwner::Kind::kPending:
      return "pending";
    case SocketOwner::Kind::kClosed:
      return "closed";
    case SocketOwner::Kind::kFailed:
      break;
  }
  return "failed: " + owner.reason;
}

// One netlink message as the kernel writes it.
template <class Payload>
std::vector<unsigned char> Message(uint16_t type, const Payload& payload, uint32_t sequence = kSequence) {
  // The length covers header and payload with no padding; the sequence defaults to kSequence.
  nlmsghdr header{};
  header.nlmsg_len = sizeof(header) + sizeof(payload);
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  std::vector<unsigned char> bytes(header.nlmsg_len);
  std::memcpy(bytes.data(), &header, sizeof(header));
  std::memcpy(bytes.data() + sizeof(header), &payload, sizeof(payload));
  return bytes;
}

// An IPv4 address fills only the first word; the rest stay zero from the value-initialized answer.
// The port stays in network byte order.
void Put(const sockaddr_storage& storage, __be32 (&words)[4], __be16& port) {
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(words, &v4.sin_addr, sizeof(v4.sin_addr));
    port = v4.sin_port;
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(words, &v6.sin6_addr, sizeof(v6.sin6_addr));
    port = v6.sin6_port;
  }
}

// The defaults describe a matching established socket; each table case overrides one or two fields
// with designated initializers.
struct Socket {
  sockaddr_storage local = kServer;
  sockaddr_storage remote = kClient;
  uint8_t state = TCP_ESTABLISHED;
  uint32_t uid = 65534;
  uint32_t inode = 4711;
};

std::vector<unsigned char> SocketAnswer(const Socket& socket) {
  inet_diag_msg answer{};
  // The family comes from the local address, so mapped IPv6 addresses produce an IPv6 answer.
  answer.idiag_family = static_cast<uint8_t>(socket.local.ss_family);
  answer.idiag_state = socket.state;
  Put(socket.local, answer.id.idiag_src, answer.id.idiag_sport);
  Put(socket.remote, answer.id.idiag_dst, answer.id.idiag_dport);
  answer.idiag_uid = socket.uid;
  answer.idiag_inode = socket.inode;
  return Message(SOCK_DIAG_BY_FAMILY, answer);
}

std::vector<unsigned char> ErrorAnswer(int error) {
  nlmsgerr answer{};
  // The kernel reports errors as negative errno values; error 0 is an acknowledgement.
  answer.error = -error;
  return Message(NLMSG_ERROR, answer);
}

struct AnswerCase {
  std::string name;
  std::vector<unsigned char> answer;
  std::string expected;
};

TEST(SocketOwnerTest, ReadsTheKernelsAnswer) {
  // Cut to the header plus 8 bytes with the header length rewritten to match, so the header is
  // consistent but the payload is too short for a socket.
  auto short_socket = SocketAnswer({});
  short_socket.resize(sizeof(nlmsghdr) + 8);
  reinterpret_cast<nlmsghdr*>(short_socket.data())->nlmsg_len = static_cast<uint32_t>(short_socket.size());
  // Drops the last byte while the header still claims the full length, so the answer is shorter
  // than it says.
  auto overlong = SocketAnswer({});
  overlong.pop_back();
  inet_diag_msg unix_socket{};
  unix_socket.idiag_family = AF_UNIX;
  // The table shows uid 0 with inode 0 read as pending in TCP_SYN_RECV and as closed in
  // TCP_FIN_WAIT2 or TCP_TIME_WAIT, while a non-zero uid with inode 0 still reads as owned. A
  // listener matching only the local end reads as no such socket.
  const std::vector<AnswerCase> cases{
      {"accepted", SocketAnswer({}), "owned by 65534"},
      {"root's", SocketAnswer({.uid = 0, .inode = 77}), "owned by 0"},
      {"accepted, not yet taken", SocketAnswer({.inode = 0}), "owned by 65534"},
      {"half closed, still held", SocketAnswer({.state = TCP_FIN_WAIT2}), "owned by 65534"},
      {"closed, still sending", SocketAnswer({.state = TCP_FIN_WAIT1, .inode = 0}), "owned by 65534"},
      {"pending request", SocketAnswer({.state = TCP_SYN_RECV, .uid = 0, .inode = 0}), "pending"},
      {"time-wait after a close", SocketAnswer({.state = TCP_FIN_WAIT2, .uid = 0, .inode = 0}), "closed"},
      {"time-wait", SocketAnswer({.state = TCP_TIME_WAIT, .uid = 0, .inode = 0}), "closed"},
      {"listener in its place", SocketAnswer({.remote = Address("0.0.0.0", 0), .state = TCP_LISTEN}),
       "no such socket"},
      {"another address", SocketAnswer({.local = Address("127.0.0.2", 41000)}), "no such socket"},
      {"another port", SocketAnswer({.remote = Address("127.0.0.1", 50413)}), "no such socket"},
      {"IPv6 socket with the pair mapped",
       SocketAnswer({.local = Address("::ffff:127.0.0.1", 41000), .remote = Address("::ffff:127.0.0.1", 50412)}),
       "owned by 65534"},
      {"no socket", ErrorAnswer(ENOENT), "no such socket"},
      {"refused", ErrorAnswer(EPERM), "failed: the socket diagnostics refused the request: Operation not permitted"},
      {"acknowledgement", ErrorAnswer(0), "failed: an acknowledgement instead of a socket"},
      {"short header", std::vector<unsigned char>(10), "failed: truncated answer"},
      {"shorter than it says", overlong, "failed: truncated answer"},
      {"short socket", short_socket, "failed: truncated socket answer"},
      {"another request", Message(SOCK_DIAG_BY_FAMILY, inet_diag_msg{}, kSequence + 1),
       "failed: an answer to another request"},
      {"unknown type", Message(NLMSG_DONE, 0), "failed: an answer of unknown type 3"},
      {"unknown family", Message(SOCK_DIAG_BY_FAMILY, unix_socket), "failed: an answer about a socket of family 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ReadSocketOwnerAnswer(c.answer.data(), c.answer.size(), kServer, kClient, kSequence)),
              c.expected)
        << c.name;
  }
}

// A loopback connection of this process; the accepting end is taken only on request.
class LoopbackConnection {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back. Any failure in bind,
  // listen or getsockname returns early and leaves connected_ false. connect completes through the
  // listen backlog, so the accepting end exists before Accept is called.
  explicit LoopbackConnection(int family) {
    const sockaddr_storage loopback = Address(family == AF_INET ? "127.0.0.1" : "::1", 0);
    listener_ = ::socket(family, SOCK_STREAM, 0);
    socklen_t size = sizeof(loopback);
    sockaddr_storage bound = loopback;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&loopback), size) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
      return;
    }
    client_ = ::socket(family, SOCK_STREAM, 0);
    connected_ = ::connect(client_, reinterpret_cast<const sockaddr*>(&bound), size) == 0;
  }
  ~LoopbackConnection() {
    // Closes only descriptors that were opened; -1 means none.
    for (const int fd : {client_, accepted_, listener_}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  bool connected() const { return connected_; }
  int client() const { return client_; }
  // Stores the accepted descriptor so the destructor closes it.
  int Accept() { return accepted_ = ::accept(listener_, nullptr, nullptr); }
  void CloseAccepted() {
    ::close(accepted_);
    // Reset to -1 so the destructor does not close the descriptor a second time.
    accepted_ = -1;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  bool connected_ = false;
};

TEST(SocketOwnerTest, FindsTheAcceptingEndBeforeAndAfterItIsTaken) {
  LoopbackConnection connection(AF_INET);
  ASSERT_TRUE(connection.connected());
  const std::string own = "owned by " + std::to_string(::geteuid());
  // Before Accept the kernel's queued accepting end is found and read as owned by this process;
  // the same owner is expected after it is taken.
  EXPECT_EQ(Describe(PeerSocketOwner(connection.client())), own);
  connection.Accept();
  EXPECT_EQ(Describe(PeerSocketOwner(connection.client())), own);
}

TEST(SocketOwnerTest, FindsAnIpv6AcceptingEnd) {
  LoopbackConnection connection(AF_INET6);
  // Skips rather than fails where no IPv6 loopback connection can be made.
  if (!connection.connected()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  EXPECT_EQ(Describe(PeerSocketOwner(connection.client())), "owned by " + std::to_string(::geteuid()));
}

TEST(SocketOwnerTest, ClosedAcceptingEndHasNoOwner) {
  LoopbackConnection connection(AF_INET);
  ASSERT_TRUE(connection.connected());
  connection.Accept();
  connection.CloseAccepted();
  // Once its end is acknowledged the closed socket becomes a time-wait entry, which the kernel
  // reports with uid 0: it must not read as root.
  const auto deadline = std::chrono::steady_clock::now() + testing_support::kWaitBound;
  // Polls every 10 ms until the result is no longer kOwned or kWaitBound passes, since the socket
  // becomes a time-wait entry only after its close is acknowledged.
  SocketOwner owner = PeerSocketOwner(connection.client());
  while (owner.kind == SocketOwner::Kind::kOwned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    owner = PeerSocketOwner(connection.client());
  }
  EXPECT_EQ(Describe(owner), "closed");
}

}  // namespace
}  // namespace vornix
