#pragma once

#include "apis/temp_dirs.hpp"
#include "util/termination.hpp"
#include "util/uid.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace vendrel::server {

// Serves on 127.0.0.1 (every IPv4 interface when `exposed`) at `port` until a termination
// request arrives, then shuts the server down. Connections are dealt to `workers` in turn. A port
// that cannot be bound is a fatal failure: "failed to start server", caused by "failed to bind
// tcp listener" and the system's error. The caller keeps `termination` open until it has reported
// how the server ended.
boost::asio::awaitable<void> run_server(std::uint16_t port, bool exposed, util::UID instance_uid,
                                        std::shared_ptr<apis::TempDirs> temp_dirs,
                                        const util::TerminationRequests& termination,
                                        std::vector<boost::asio::any_io_executor> workers);

} // namespace vendrel::server
