/*
 * Asks the Linux kernel's socket diagnostics over netlink who owns a given TCP connection and
 * which sockets listen on a port. socket_owner builds an exact-lookup request for one address pair
 * and sends it on a fresh netlink socket. It then receives one answer and hands it to
 * read_socket_owner_answer, which checks the header, sequence and type and classifies the socket
 * as owned, missing, ownerless or a failure. listeners_on_port sends one dump request per address
 * family, each on its own netlink socket, and collects every LISTEN entry whose port matches. Both
 * paths share the request layout, the receive helper with its time limit, and the address
 * conversions.
 */
#include "server/socket_owner.hpp"

#include "apis/unique_fd.hpp"

#include <fmt/format.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace vendrel::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// An answer is one inet_diag_msg and a few attributes.
constexpr std::size_t answer_capacity = 8192;
// One second: recv on the diagnostics socket gives up after this, so a kernel that never answers
// yields a LookupFailed instead of blocking the caller.
constexpr timeval answer_time_limit{1, 0};
// Every request carries this number, and read_socket_owner_answer refuses an answer that carries
// any other.
constexpr std::uint32_t request_sequence = 1;

// The netlink header followed directly by the inet_diag body, sent as one datagram of
// sizeof(Request) bytes.
struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

using AddressBytes = asio::ip::address_v6::bytes_type;

// Both families compared in one form, IPv4 as IPv4-mapped IPv6: asked about an IPv4 pair, the
// kernel may answer about an IPv6 socket that holds the same pair mapped, and back.
AddressBytes comparable(const asio::ip::address& address)
{
    return address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
                           : address.to_v6().to_bytes();
}

asio::ip::address address_of(std::uint8_t family, const __be32 (&words)[4])
{
    // The kernel stores an IPv4 address in the first of the four words, in network order, so only
    // four bytes are read. Any family other than AF_INET is read as sixteen IPv6 bytes.
    if (family == AF_INET) {
        asio::ip::address_v4::bytes_type v4;
        std::memcpy(v4.data(), words, v4.size());
        return asio::ip::address_v4(v4);
    }
    AddressBytes v6;
    std::memcpy(v6.data(), words, v6.size());
    return asio::ip::address_v6(v6);
}

AddressBytes comparable(std::uint8_t family, const __be32 (&words)[4])
{
    return comparable(address_of(family, words));
}

void put_address(const asio::ip::address& address, __be32 (&words)[4])
{
    // An IPv4 address fills only the first word. The other three stay zero because both request
    // builders value-initialise their Request.
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    }
}

// An exact lookup (no dump): the kernel answers with the one socket, or with an error.
Request owner_request(const tcp::endpoint& local, const tcp::endpoint& remote)
{
    Request request{};
    request.header.nlmsg_len = sizeof(Request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = request_sequence;
    // The family follows the local address only, so a mapped IPv6 local address asks the AF_INET6
    // table.
    request.body.sdiag_family = local.address().is_v4() ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the lookup finds the socket in whatever TCP state it is,
    // time-wait and SYN-RECV entries included.
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(local.port());
    request.body.id.idiag_dport = htons(remote.port());
    put_address(local.address(), request.body.id.idiag_src);
    put_address(remote.address(), request.body.id.idiag_dst);
    // INET_DIAG_NOCOOKIE in both words tells the kernel not to check a socket cookie, so the
    // address pair alone picks the socket.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

LookupFailed lookup_failure(std::string_view what, int error)
{
    // For example, EPERM gives "<what>: Operation not permitted (os error 1)".
    return {fmt::format("{}: {} (os error {})", what, std::system_category().message(error), error)};
}

SocketOwner read_error(std::span<const std::byte> payload)
{
    // The payload of an NLMSG_ERROR is an nlmsgerr whose first field is this int: a negated errno,
    // or zero.
    int error = 0;
    if (payload.size() < sizeof(error))
        return LookupFailed{"truncated error answer"};
    std::memcpy(&error, payload.data(), sizeof(error));
    // ENOENT: the kernel found no socket with that pair.
    if (error == -ENOENT)
        return NoSuchSocket{};
    // Zero is a plain acknowledgement, which an exact lookup should not send in place of the
    // socket.
    if (error == 0)
        return LookupFailed{"an acknowledgement instead of a socket"};
    // Negated back to a positive errno for the message text.
    return lookup_failure("the socket diagnostics refused the request", -error);
}

bool is_about(const inet_diag_msg& socket, const tcp::endpoint& local, const tcp::endpoint& remote)
{
    return ntohs(socket.id.idiag_sport) == local.port() && ntohs(socket.id.idiag_dport) == remote.port()
        && comparable(socket.idiag_family, socket.id.idiag_src) == comparable(local.address())
        && comparable(socket.idiag_family, socket.id.idiag_dst) == comparable(remote.address());
}

// Time-wait entries and pending connection requests carry no owner: the kernel reports uid 0
// and no inode for them, in these states. A socket that a process holds, or held until it closed
// it, keeps its real uid.
std::optional<std::string_view> ownerless_state(const inet_diag_msg& socket)
{
    // A nonzero inode means a process still holds the socket, so even these three states keep the
    // reported uid. A FIN-WAIT-1 entry with inode 0 also falls through to OwnedBy.
    if (socket.idiag_inode != 0)
        return std::nullopt;
    switch (socket.idiag_state) {
    case TCP_SYN_RECV:
        return "a connection being set up (SYN-RECV)";
    case TCP_FIN_WAIT2:
        return "a closed connection (FIN-WAIT-2)";
    case TCP_TIME_WAIT:
        return "a closed connection (TIME-WAIT)";
    default:
        return std::nullopt;
    }
}

SocketOwner read_socket(std::span<const std::byte> payload, const tcp::endpoint& local, const tcp::endpoint& remote)
{
    inet_diag_msg socket;
    if (payload.size() < sizeof(socket))
        return LookupFailed{"truncated socket answer"};
    std::memcpy(&socket, payload.data(), sizeof(socket));
    // Checked before is_about, because address_of would read any other family as IPv6 bytes.
    if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6)
        return LookupFailed{fmt::format("an answer about a socket of family {}", socket.idiag_family)};
    if (!is_about(socket, local, remote))
        return NoSuchSocket{};
    if (const auto state = ownerless_state(socket))
        return Ownerless{std::string(*state)};
    // Reached only for a matching pair that has an inode or is in a state outside the three
    // ownerless ones, so uid 0 here is a real root owner.
    return OwnedBy{socket.idiag_uid};
}

// A socket to the kernel's socket diagnostics, `request` sent on it.
std::variant<apis::UniqueFd, LookupFailed> ask_diagnostics(const Request& request)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program the process later executes.
    apis::UniqueFd diag(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag)
        return lookup_failure("cannot open the socket diagnostics", errno);
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &answer_time_limit, sizeof(answer_time_limit));
    // A zeroed sockaddr_nl, with nl_pid 0, addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return lookup_failure("cannot ask the socket diagnostics", errno);
    return diag;
}

// The size of the next answer, received into `answer`.
std::variant<std::size_t, LookupFailed> receive_answer(const apis::UniqueFd& diag, std::span<std::byte> answer)
{
    // An EINTR is retried. A wait past the receive time limit fails with EAGAIN or EWOULDBLOCK and
    // becomes a LookupFailed.
    ssize_t received;
    do
        received = ::recv(diag.get(), answer.data(), answer.size(), 0);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        return lookup_failure("no answer from the socket diagnostics", errno);
    // The size may be shorter than one message; each caller checks it against the headers.
    return static_cast<std::size_t>(received);
}

// A dump of every listening TCP socket of `family`.
Request listeners_request(std::uint8_t family)
{
    Request request{};
    request.header.nlmsg_len = sizeof(Request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for every matching socket of the family rather than one. The request carries
    // no address or port, so read_listeners filters the port itself.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = request_sequence;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // Only the LISTEN bit of the state mask is set.
    request.body.idiag_states = 1U << TCP_LISTEN;
    return request;
}

// Adds the listeners on `port` of one dump answer to `found`; the answer ends with NLMSG_DONE.
std::optional<LookupFailed> read_listeners(const apis::UniqueFd& diag, std::uint16_t port, std::vector<Listener>& found)
{
    // One dump can span several datagrams, each holding several messages, so receiving repeats
    // until NLMSG_DONE arrives.
    std::array<std::byte, answer_capacity> answer;
    while (true) {
        const auto received = receive_answer(diag, answer);
        if (const auto* failed = std::get_if<LookupFailed>(&received))
            return *failed;
        // NLMSG_OK and NLMSG_NEXT count the bytes left as an int and shrink it by each aligned
        // message length.
        auto left = static_cast<int>(std::get<std::size_t>(received));
        for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return std::nullopt;
            if (header->nlmsg_type == NLMSG_ERROR)
                return LookupFailed{"the socket diagnostics refused the dump"};
            // A message too short to hold an inet_diag_msg is refused before the copy below reads
            // one.
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return LookupFailed{fmt::format("an answer of unknown type {}", header->nlmsg_type)};
            inet_diag_msg socket;
            std::memcpy(&socket, NLMSG_DATA(header), sizeof(socket));
            // Listeners of both families are added, and entries on other ports are dropped here.
            if (ntohs(socket.id.idiag_sport) == port)
                found.push_back({address_of(socket.idiag_family, socket.id.idiag_src), socket.idiag_uid});
        }
    }
}

} // namespace

SocketOwner read_socket_owner_answer(std::span<const std::byte> answer, const tcp::endpoint& local,
                                     const tcp::endpoint& remote, std::uint32_t sequence)
{
    // Only the first message of the answer is read.
    nlmsghdr header;
    if (answer.size() < sizeof(header))
        return LookupFailed{"truncated answer"};
    std::memcpy(&header, answer.data(), sizeof(header));
    // nlmsg_len must cover its own header and fit in the bytes received. An answer one byte
    // shorter than its header claims is refused.
    if (header.nlmsg_len < sizeof(header) || header.nlmsg_len > answer.size())
        return LookupFailed{"truncated answer"};
    if (header.nlmsg_seq != sequence)
        return LookupFailed{"an answer to another request"};
    // The payload is what follows the header up to nlmsg_len, so any bytes after that are ignored.
    const auto payload = answer.subspan(sizeof(header), header.nlmsg_len - sizeof(header));
    switch (header.nlmsg_type) {
    case NLMSG_ERROR:
        return read_error(payload);
    case SOCK_DIAG_BY_FAMILY:
        return read_socket(payload, local, remote);
    default:
        return LookupFailed{fmt::format("an answer of unknown type {}", header.nlmsg_type)};
    }
}

SocketOwner socket_owner(const tcp::endpoint& local, const tcp::endpoint& remote)
{
    // Each call opens its own netlink socket for one request and one answer.
    auto asked = ask_diagnostics(owner_request(local, remote));
    if (auto* failed = std::get_if<LookupFailed>(&asked))
        return std::move(*failed);
    std::array<std::byte, answer_capacity> answer;
    const auto received = receive_answer(std::get<apis::UniqueFd>(asked), answer);
    if (auto* failed = std::get_if<LookupFailed>(&received))
        return *failed;
    // Only the bytes actually received are passed on.
    return read_socket_owner_answer(std::span(answer).first(std::get<std::size_t>(received)), local, remote,
                                    request_sequence);
}

Listeners listeners_on_port(std::uint16_t port)
{
    std::vector<Listener> found;
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        auto asked = ask_diagnostics(listeners_request(family));
        if (auto* failed = std::get_if<LookupFailed>(&asked))
            return std::move(*failed);
        // The first failure of either family discards every listener found so far.
        if (auto failed = read_listeners(std::get<apis::UniqueFd>(asked), port, found))
            return std::move(*failed);
    }
    return found;
}

} // namespace vendrel::server
