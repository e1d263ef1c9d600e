/*
 * Reads an Origin header value strictly into a host, an optional literal address and a port.
 * parse_origin splits off the scheme, which sets the default port, then reads an optional explicit
 * port. It then passes the host to the bracketed (IPv6) or unbracketed (DNS name or dotted IPv4)
 * reader. Names are lower-cased, so later comparisons such as is_loopback need no case folding.
 */
#include "server/origin.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vendrel::server {

namespace asio = boost::asio;

namespace {

constexpr std::size_t max_name_length = 253;
constexpr std::size_t max_label_length = 63;

std::string lowercase(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    // The scheme is matched case-insensitively: "HTTPS" gives 443.
    const auto lowered = lowercase(scheme);
    if (lowered == "http")
        return 80;
    if (lowered == "https")
        return 443;
    return std::nullopt;
}

// Decimal, 1 to 65535, without leading zeros.
std::optional<std::uint16_t> parse_origin_port(std::string_view text)
{
    // The length cap means from_chars cannot overflow. "0" and "080" are refused here, while
    // "65536" passes this test and is refused below.
    if (!is_digits(text) || text.front() == '0' || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_label(std::string_view label)
{
    return !label.empty() && label.size() <= max_label_length && label.front() != '-' && label.back() != '-'
        && std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

bool is_dns_name(std::string_view name)
{
    if (name.empty() || name.size() > max_name_length)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        // For the last label, dot is npos, and npos minus start still reaches the end. An empty
        // label, as in "a..b", ".a" or the trailing dot of "example.com.", fails here.
        if (!is_label(name.substr(start, dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// A host whose last label is a number is an IPv4 address, as browsers read it, or nothing.
std::optional<Origin> unbracketed_host(std::string_view host, std::uint16_t port)
{
    // When there is no dot, rfind gives npos, and npos plus one wraps to zero. The whole host is
    // then its own last label: "8080" is tried as IPv4, and "example" as a name.
    const auto last_label = host.substr(host.rfind('.') + 1);
    if (!is_digits(last_label)) {
        if (!is_dns_name(host))
            return std::nullopt;
        return Origin{lowercase(host), std::nullopt, port};
    }
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v4(std::string(host), error);
    // Only a host equal to the address's printed dotted form passes, so any other spelling is
    // refused whether or not make_address_v4 accepts it.
    if (error || address.to_string() != host)
        return std::nullopt;
    return Origin{std::string(host), asio::ip::address(address), port};
}

std::optional<Origin> bracketed_host(std::string_view host, std::uint16_t port)
{
    // A '%' introduces a zone index such as "fe80::1%eth0", which is refused. An empty "[]" is
    // refused too.
    if (host.empty() || host.find('%') != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code error;
    const auto address = asio::ip::make_address_v6(std::string(host), error);
    if (error)
        return std::nullopt;
    return Origin{lowercase(host), unmapped(asio::ip::address(address)), port};
}

} // namespace

asio::ip::address unmapped(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool Origin::is_loopback() const
{
    if (address)
        return address->is_loopback();
    // Only names reach this branch, and they are already lower-cased, so "LOCALHOST" matches too.
    return host == "localhost" || host.ends_with(".localhost");
}

std::optional<Origin> parse_origin(std::string_view text)
{
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    auto port = default_port(text.substr(0, scheme_end));
    if (!port)
        return std::nullopt;
    auto authority = text.substr(scheme_end + 3);
    const bool bracketed = authority.starts_with('[');
    const auto host_end = bracketed ? authority.find(']') : authority.find(':');
    if (bracketed && host_end == std::string_view::npos)
        return std::nullopt;
    const auto host = bracketed ? authority.substr(1, host_end - 1) : authority.substr(0, host_end);
    // Unbracketed, rest begins at the first ':' or is empty. Bracketed, it is whatever follows
    // ']', so "[::1]x" fails the colon test.
    const auto rest = bracketed ? authority.substr(host_end + 1) : authority.substr(host.size());
    if (!rest.empty()) {
        if (!rest.starts_with(':'))
            return std::nullopt;
        // A bare trailing ":" gives an empty port text, which is refused.
        port = parse_origin_port(rest.substr(1));
        if (!port)
            return std::nullopt;
    }
    return bracketed ? bracketed_host(host, *port) : unbracketed_host(host, *port);
}

} // namespace vendrel::server
