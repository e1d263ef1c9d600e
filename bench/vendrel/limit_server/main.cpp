// The limit server: the smallest server of vendrel's wire (WebSocket text frames carrying JSON
// envelopes, RPC messages inside their payload strings, streams paced by credits) for the calls the
// load generator measures: fileAttributes, readFile, writeFile and exec with pipes or a terminal.
// Each connection has a thread of its own that does all of its work where it arrives; children
// start with posix_spawn. What vendrel could reach on the same wire, measured beside it.
//
// Prints its port, then serves until standard input ends.
#include "vendrel/limit_server/connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view instance = "vendrel-limit-server";

void accept_connections(tcp::acceptor& acceptor)
{
    for (;;) {
        boost::system::error_code error;
        tcp::socket socket = acceptor.accept(error);
        if (error)
            continue;
        std::thread(bench::vendrel::limit::serve_connection, socket.release(), std::string(instance)).detach();
    }
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io(1);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::cout << acceptor.local_endpoint().port() << std::endl;
    std::thread(accept_connections, std::ref(acceptor)).detach();
    for (std::string line; std::getline(std::cin, line);) {
    }
    // Connections end with the process; a bench tool owes its peers no goodbye.
    std::_Exit(0);
}
