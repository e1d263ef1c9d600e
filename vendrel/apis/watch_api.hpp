#pragma once

#include "apis/protocol_event.hpp"
#include "apis/protocol_path.hpp"
#include "rpc/method_table.hpp"
#include "rpc/sender.hpp"
#include "watch/watcher.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

namespace vendrel::apis {

// "quenlo.api.WatchApi": subscribes a client to the changes of a file or directory. A call
// answers as soon as the subscription stands; the events then flow on the client's stream until
// the client closes it or the subscription ends. The daemon's own log files are left out.
class WatchApi final : public rpc::Service<WatchApi> {
public:
    static constexpr std::string_view name = "quenlo.api.WatchApi";

    explicit WatchApi(std::shared_ptr<watch::Watcher> watcher);

    static const rpc::MethodTable<WatchApi>& methods();

    // The path itself and its direct entries.
    boost::asio::awaitable<void> watch(ProtocolPath path, rpc::Sender<ProtocolEvent> stream);
    // The path and everything below it.
    boost::asio::awaitable<void> watch_recursively(ProtocolPath path, rpc::Sender<ProtocolEvent> stream);

private:
    boost::asio::awaitable<void> watch_with_mode(
        std::filesystem::path path, watch::WatchMode mode, rpc::Sender<ProtocolEvent> stream);

    std::shared_ptr<watch::Watcher> watcher_;
};

} // namespace vendrel::apis
