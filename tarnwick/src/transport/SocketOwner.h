#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix {

// What the kernel's socket diagnostics tell about one TCP socket of this host.
struct SocketOwner {
  enum class Kind {
    kOwned,         // `uid` owns it
    kNoSuchSocket,  // no socket of this host has that pair of addresses
    kPending,       // a connection request not yet turned into a socket: no owner yet
    kClosed,        // a closed connection waiting out its time: no owner any longer
    kFailed,        // the diagnostics could not be asked, or their answer does not read
  };
  Kind kind = Kind::kFailed;
  uid_t uid = 0;
  std::string reason;  // why, for kFailed
};

// The owner of the socket at the other end of the connected TCP socket `fd`, from one exact
// lookup through NETLINK_SOCK_DIAG (inet_diag). The kernel answers while it takes the request;
// a receive time-out bounds the wait all the same.
SocketOwner PeerSocketOwner(int fd);

// Reads the kernel's answer to request number `sequence` about the socket whose own address is
// `local` and whose peer is `remote`. Pending requests and time-wait entries, which the kernel
// reports with uid 0, read as kPending and kClosed, never as root; an answer about another
// socket (a listener the kernel fell back to) reads as kNoSuchSocket.
SocketOwner ReadSocketOwnerAnswer(const void* answer, size_t size, const sockaddr_storage& local,
                                  const sockaddr_storage& remote, uint32_t sequence);

}  // namespace vornix
