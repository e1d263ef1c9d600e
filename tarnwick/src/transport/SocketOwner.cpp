/*
 * Finds which user owns the TCP socket at the other end of a connection, by asking
 * NETLINK_SOCK_DIAG about that exact address pair. PeerSocketOwner reads the connection's own and
 * peer addresses, swaps them, and calls Lookup. Lookup opens a netlink socket, sends one
 * inet_diag_req_v2 built by OwnerRequest, and reads one answer under a one-second time-out.
 * ReadSocketOwnerAnswer then checks the netlink header and sequence number and passes the payload
 * to ReadError or ReadSocket. Endpoint puts addresses of both families into one form, so an answer
 * about a mapped address still matches.
 */
#include "transport/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vornix {

namespace {

// An answer is one inet_diag_msg and a few attributes.
constexpr size_t kAnswerCapacity = 8192;
// Each receive waits at most one second, with no microseconds added.
constexpr timeval kAnswerTimeLimit{1, 0};
// Each lookup opens its own netlink socket and sends one request, so one fixed number identifies
// its answer.
constexpr uint32_t kSequence = 1;

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// An address and a port (host order) in one form for both families, IPv4 as IPv4-mapped IPv6:
// asked about an IPv4 pair, the kernel may answer about an IPv6 socket that holds the pair
// mapped, and back.
struct Endpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

Endpoint MakeEndpoint(bool is_v4, const void* address, uint16_t port) {
  Endpoint endpoint;
  if (is_v4) {
    endpoint.address[10] = 0xff;
    endpoint.address[11] = 0xff;
    std::memcpy(&endpoint.address[12], address, 4);
  } else {
    std::memcpy(endpoint.address.data(), address, endpoint.address.size());
  }
  endpoint.port = port;
  return endpoint;
}

Endpoint FromSocketAddress(const sockaddr_storage& storage) {
  // Any family other than AF_INET is read as AF_INET6.
  if (storage.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
    return MakeEndpoint(true, &address.sin_addr, ntohs(address.sin_port));
  }
  const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
  return MakeEndpoint(false, &address.sin6_addr, ntohs(address.sin6_port));
}

// Address and port stay in network byte order, as inet_diag_sockid holds them. An IPv4 address
// fills only the first word, and the zeroed request keeps the other three at zero.
void PutSocketAddress(const sockaddr_storage& storage, __be32 (&words)[4], __be16& port) {
  if (storage.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(words, &address.sin_addr, sizeof(address.sin_addr));
    port = address.sin_port;
  } else {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(words, &address.sin6_addr, sizeof(address.sin6_addr));
    port = address.sin6_port;
  }
}

// An exact lookup (no dump): the kernel answers with the one socket, or with an error.
Request OwnerRequest(const sockaddr_storage& local, const sockaddr_storage& remote) {
  Request request{};
  request.header.nlmsg_len = sizeof(Request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = kSequence;
  // The local address's family selects IPv4 or IPv6 sockets. A state mask of all ones accepts a
  // socket in any TCP state.
  request.body.sdiag_family = static_cast<uint8_t>(local.ss_family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  PutSocketAddress(local, request.body.id.idiag_src, request.body.id.idiag_sport);
  PutSocketAddress(remote, request.body.id.idiag_dst, request.body.id.idiag_dport);
  // Without a cookie, the kernel finds the socket by its addresses and ports alone.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// The uid defaults to 0 for kinds without an owner; only kOwned is given a real uid.
SocketOwner Found(SocketOwner::Kind kind, uid_t uid = 0) { return {kind, uid, {}}; }

SocketOwner Failed(std::string reason) { return {SocketOwner::Kind::kFailed, 0, std::move(reason)}; }

SocketOwner Failed(const char* what, int error) { return Failed(std::string(what) + ": " + std::strerror(error)); }

SocketOwner ReadError(const unsigned char* payload, size_t size) {
  int error = 0;
  // An NLMSG_ERROR payload starts with a negated errno; zero marks a plain acknowledgement.
  if (size < sizeof(error)) {
    return Failed("truncated error answer");
  }
  std::memcpy(&error, payload, sizeof(error));
  // ENOENT means the kernel knows no socket with that pair.
  if (error == -ENOENT) {
    return Found(SocketOwner::Kind::kNoSuchSocket);
  }
  if (error == 0) {
    return Failed("an acknowledgement instead of a socket");
  }
  // The errno is negated back to a positive value for strerror.
  return Failed("the socket diagnostics refused the request", -error);
}

bool IsAbout(const inet_diag_msg& socket, const sockaddr_storage& local, const sockaddr_storage& remote) {
  const bool is_v4 = socket.idiag_family == AF_INET;
  // Both sides go through Endpoint, so an IPv4 pair matches an IPv6 socket that holds it mapped,
  // and the other way round.
  return MakeEndpoint(is_v4, socket.id.idiag_src, ntohs(socket.id.idiag_sport)) == FromSocketAddress(local) &&
         MakeEndpoint(is_v4, socket.id.idiag_dst, ntohs(socket.id.idiag_dport)) == FromSocketAddress(remote);
}

// Pending requests and time-wait entries have no owner: the kernel reports uid 0 and no inode
// for them, in these states. A socket that a process holds, or held until it closed it, keeps
// its real uid.
SocketOwner::Kind OwnerKind(const inet_diag_msg& socket) {
  // An inode means a process holds the socket as a file, whatever state the socket is in.
  if (socket.idiag_inode != 0) {
    return SocketOwner::Kind::kOwned;
  }
  switch (socket.idiag_state) {
    case TCP_SYN_RECV:
      return SocketOwner::Kind::kPending;
    case TCP_FIN_WAIT2:
    case TCP_TIME_WAIT:
      return SocketOwner::Kind::kClosed;
    default:
      // Other states without an inode still read as owned, with the uid the kernel reports.
      return SocketOwner::Kind::kOwned;
  }
}

SocketOwner ReadSocket(const unsigned char* payload, size_t size, const sockaddr_storage& local,
                       const sockaddr_storage& remote) {
  inet_diag_msg socket;
  // Copying the payload out with memcpy makes no assumption about its alignment.
  if (size < sizeof(socket)) {
    return Failed("truncated socket answer");
  }
  std::memcpy(&socket, payload, sizeof(socket));
  if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) {
    return Failed("an answer about a socket of family " + std::to_string(socket.idiag_family));
  }
  // The kernel may answer about a different socket, such as a listener; such an answer reads as no
  // such socket.
  if (!IsAbout(socket, local, remote)) {
    return Found(SocketOwner::Kind::kNoSuchSocket);
  }
  const SocketOwner::Kind kind = OwnerKind(socket);
  // Pending and closed entries drop the kernel's uid 0, so they never read as owned by root.
  return Found(kind, kind == SocketOwner::Kind::kOwned ? socket.idiag_uid : 0);
}

SocketOwner Lookup(const sockaddr_storage& local, const sockaddr_storage& remote) {
  const int diag = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) {
    return Failed("cannot open the socket diagnostics", errno);
  }
  ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &kAnswerTimeLimit, sizeof(kAnswerTimeLimit));
  const Request request = OwnerRequest(local, remote);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  SocketOwner owner;
  // A zeroed sockaddr_nl with pid 0 addresses the kernel.
  if (::sendto(diag, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    owner = Failed("cannot ask the socket diagnostics", errno);
  } else {
    unsigned char answer[kAnswerCapacity];
    ssize_t received;
    // A signal interrupting the receive makes it retry. A time-out ends the loop with EAGAIN and
    // reads as failed.
    do {
      received = ::recv(diag, answer, sizeof(answer), 0);
    } while (received < 0 && errno == EINTR);
    owner = received < 0 ? Failed("no answer from the socket diagnostics", errno)
                         : ReadSocketOwnerAnswer(answer, static_cast<size_t>(received), local, remote, kSequence);
  }
  ::close(diag);
  return owner;
}

}  // namespace

SocketOwner ReadSocketOwnerAnswer(const void* answer, size_t size, const sockaddr_storage& local,
                                  const sockaddr_storage& remote, uint32_t sequence) {
  const auto* bytes = static_cast<const unsigned char*>(answer);
  nlmsghdr header;
  if (size < sizeof(header)) {
    return Failed("truncated answer");
  }
  std::memcpy(&header, bytes, sizeof(header));
  // nlmsg_len covers the header and the payload. It may claim neither fewer bytes than the header
  // nor more than were received; only this first message is read.
  if (header.nlmsg_len < sizeof(header) || header.nlmsg_len > size) {
    return Failed("truncated answer");
  }
  // An answer carrying another sequence number belongs to a different request.
  if (header.nlmsg_seq != sequence) {
    return Failed("an answer to another request");
  }
  const unsigned char* payload = bytes + sizeof(header);
  // Example: an nlmsg_len of 88 leaves 88 − 16 = 72 payload bytes after the 16-byte header.
  const size_t payload_size = header.nlmsg_len - sizeof(header);
  switch (header.nlmsg_type) {
    case NLMSG_ERROR:
      return ReadError(payload, payload_size);
    case SOCK_DIAG_BY_FAMILY:
      return ReadSocket(payload, payload_size, local, remote);
    default:
      return Failed("an answer of unknown type " + std::to_string(header.nlmsg_type));
  }
}

SocketOwner PeerSocketOwner(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof(local);
  socklen_t remote_size = sizeof(remote);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) < 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) < 0) {
    return Failed("the connection's addresses are unknown", errno);
  }
  // inet_diag covers only IPv4 and IPv6 sockets.
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
    return Failed("not an internet socket");
  }
  // The peer's socket holds the same pair of addresses the other way round.
  return Lookup(remote, local);
}

}  // namespace vornix
