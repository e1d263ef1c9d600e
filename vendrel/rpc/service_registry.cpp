/*
 * Maps service names to providers and turns a named call into a `DispatchedCall`. The call is read
 * inside `collect_streams`, so every stream opened by reading its arguments is collected alongside
 * the operation.
 */
#include "rpc/service_registry.hpp"

#include "logging/failure.hpp"
#include "logging/logging.hpp"
#include "rpc/serialization_context.hpp"


namespace vendrel::rpc {

namespace {

const logging::Logger& service_log()
{
    static const auto logger = logging::logger("rpc::service");
    return logger;
}

} // namespace

void ServiceRegistry::register_service(const std::string& name, std::shared_ptr<ServiceProvider> provider)
{
    service_log()->trace("Register service provider for [{}]", name);
    // On a new name the shared pointer is copied in and the function returns at once.
    auto [entry, inserted] = providers_.try_emplace(name, provider);
    if (inserted)
        return;
    // The old provider is held in `replaced` until the function returns, so it is released after
    // the warning is logged.
    auto replaced = std::exchange(entry->second, std::move(provider));
    service_log()->warn("Replaced existing implementation of [{}]", name);
}

DispatchedCall ServiceRegistry::dispatch(std::string service, std::string method, util::UID request_id,
                                         util::UID route, boost::json::object args) const
{
    const auto found = providers_.find(service);
    if (found == providers_.end())
        throw logging::Failure("No implementation registered for service " + service);
    // A local copy keeps the provider alive for the whole call even if it is replaced meanwhile.
    const std::shared_ptr<ServiceProvider> provider = found->second;
    IncomingCall call{std::move(service), route, std::move(method), request_id, std::move(args)};
    // If `call` throws, `collect_streams` takes the context back and releases the records, closing
    // those streams before the exception leaves.
    auto [operation, streams] = collect_streams([&] { return provider->call(call); });
    return DispatchedCall{std::move(operation), std::move(streams)};
}

} // namespace vendrel::rpc
