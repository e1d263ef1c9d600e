#pragma once

#include <chrono>
#include <string>

namespace vornix {

// How long a descriptor-passing service may stay silent before the receive gives up.
inline constexpr std::chrono::milliseconds kDescriptorReceiveTimeout{30000};

// Connects to the Unix-domain stream socket at `path`. Returns the connected
// socket (close-on-exec), or -1 with a reason in `error`.
int ConnectUnixSocket(const std::string& path, std::string& error);

// Receives one message carrying exactly one descriptor (SCM_RIGHTS) from
// `socket`. Returns the descriptor (close-on-exec), or -1 with a reason in
// `error`; descriptors of a rejected message are closed.
int ReceiveDescriptor(int socket, std::string& error,
                      std::chrono::milliseconds timeout = kDescriptorReceiveTimeout);

}  // namespace vornix
