// Idle connections held open while the suite reads the server's resident memory.
#include "common/ws_client.hpp"
#include "vendrel/figures.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <iostream>
#include <list>
#include <string>

namespace bench::vendrel {

void idle_connections(const Options& options)
{
    const auto port = static_cast<std::uint16_t>(options.number("port"));
    const auto count = options.number("count");
    asio::io_context io(1);
    std::list<WsClient> clients;
    std::exception_ptr failure;
    for (std::uint64_t i = 0; i < count; ++i)
        asio::co_spawn(io, clients.emplace_back(io).connect(port), [&](const std::exception_ptr& error) {
            if (error)
                failure = error;
        });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    std::cout << "connected " << count << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
}

} // namespace bench::vendrel
