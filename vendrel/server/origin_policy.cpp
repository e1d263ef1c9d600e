#include "server/origin_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vendrel::server {

namespace {

std::string lowercase(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The host of "scheme://host[:port][/...]", without the brackets of an IPv6 literal; empty
// when the text is not of that form.
std::string origin_host(std::string_view origin)
{
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    auto authority = origin.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return {};
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
    }
    return lowercase(authority.substr(0, authority.find(':')));
}

bool is_loopback_name(std::string_view host)
{
    return host == "localhost" || host.ends_with(".localhost");
}

} // namespace

bool is_allowed_origin(std::optional<std::string_view> origin, const boost::asio::ip::address& local_address)
{
    if (!origin)
        return true;
    const auto host = origin_host(*origin);
    if (host.empty())
        return false;
    if (is_loopback_name(host))
        return true;
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(host, error);
    if (error)
        return false;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address.is_loopback() || address == local_address;
}

} // namespace vendrel::server
