#pragma once

#include "rpc/service.hpp"
#include "rpc/stream_record.hpp"
#include "util/uid.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <string>
#include <unordered_map>

namespace vendrel::rpc {

// An accepted call: its operation and the streams its arguments opened, in reading order.
struct DispatchedCall {
    CallOperation operation;
    StreamRecords streams;
};

// The services by name. Filled at start-up, then only read, by every connection at once.
class ServiceRegistry {
public:
    // Enters `provider` under `name`; a provider already there is replaced (with a warning).
    void register_service(const std::string& name, std::shared_ptr<ServiceProvider> provider);

    // Hands one call to its service within a fresh serialization context. Throws when there is
    // no such service or the service refuses the call; the streams read so far are then closed.
    DispatchedCall dispatch(std::string service, std::string method, util::UID request_id, util::UID route,
                            boost::json::object args) const;

private:
    std::unordered_map<std::string, std::shared_ptr<ServiceProvider>> providers_;
};

} // namespace vendrel::rpc
