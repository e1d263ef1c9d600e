#pragma once

// A service is a table of methods. Each entry names the method and its arguments, in the order
// they are taken; the argument types come from the method's own signature, and each argument is
// read with its typed reader (json_codec.hpp), so no method unpacks its arguments by hand.
//
//     class TCPSocketApi final : public rpc::Service<TCPSocketApi> {
//     public:
//         static constexpr std::string_view name = "quenlo.api.TCPSocketApi";
//         static const rpc::MethodTable<TCPSocketApi>& methods()
//         {
//             static const rpc::MethodTable<TCPSocketApi> table{
//                 rpc::method("connect", &TCPSocketApi::connect, "port", "input", "output"),
//             };
//             return table;
//         }
//         boost::asio::awaitable<rpc::Unit> connect(Port port, rpc::Receiver<Base64> input,
//                                                   rpc::Sender<Base64> output);
//     };
//
// A method is a member coroutine taking its arguments by value and returning awaitable<R>, where
// R is written as the call's result (awaitable<void> answers the empty result {}). It throws to
// fail the call. If an argument cannot be read, the arguments taken before it are released
// (closing their streams) and the call fails with the reader's message.

#include "logging/failure.hpp"
#include "rpc/service.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vendrel::rpc {

template <class Service>
struct Method {
    std::string_view name;
    std::vector<std::string_view> arguments; // names, in the order they are taken
    std::function<CallOperation(std::shared_ptr<Service>, IncomingCall&)> invoke;
};

template <class Service>
class MethodTable {
public:
    MethodTable(std::initializer_list<Method<Service>> methods) : methods_(methods) {}

    CallOperation dispatch(std::shared_ptr<Service> service, IncomingCall& call) const
    {
        for (const Method<Service>& method : methods_) {
            if (method.name == call.method)
                return method.invoke(std::move(service), call);
        }
        throw logging::Failure("Service " + call.service + " has not method " + call.method);
    }

    // Every entry, in table order.
    const std::vector<Method<Service>>& entries() const { return methods_; }

private:
    std::vector<Method<Service>> methods_;
};

namespace detail {

template <class Service, class R, class... Args>
CallOperation run_method(std::shared_ptr<Service> service, boost::asio::awaitable<R> (Service::*body)(Args...),
                         Args... args)
{
    // The body's awaitable is made in a statement of its own: g++ 12 mishandles temporaries
    // inside a co_await expression.
    auto running = ((*service).*body)(std::move(args)...);
    if constexpr (std::is_void_v<R>) {
        co_await std::move(running);
        co_return ReturnValue(Unit{});
    } else {
        R result = co_await std::move(running);
        co_return ReturnValue(std::move(result));
    }
}

template <class... Args, std::size_t... I>
std::tuple<Args...> take_args(IncomingCall& call, const std::array<std::string_view, sizeof...(Args)>& names,
                              std::index_sequence<I...>)
{
    // Braced initialisation reads the arguments in order.
    return std::tuple<Args...>{call.take_arg<Args>(names[I])...};
}

} // namespace detail

// A table entry: the method's name, its body, and the names of its arguments in the order they
// are taken.
template <class Service, class R, class... Args, class... Names>
Method<Service> method(std::string_view name, boost::asio::awaitable<R> (Service::*body)(Args...),
                       Names... arg_names)
{
    static_assert(sizeof...(Args) == sizeof...(Names), "every argument of a method needs a name");
    const std::array<std::string_view, sizeof...(Args)> names{std::string_view(arg_names)...};
    return {name, {names.begin(), names.end()}, [body, names](std::shared_ptr<Service> service, IncomingCall& call) -> CallOperation {
                auto args = detail::take_args<Args...>(call, names, std::index_sequence_for<Args...>{});
                return std::apply(
                    [&](auto&... arg) {
                        return detail::run_method<Service, R, Args...>(std::move(service), body, std::move(arg)...);
                    },
                    args);
            }};
}

// Base of a service written as a method table: `Derived::methods()` returns the table.
template <class Derived>
class Service : public ServiceProvider, public std::enable_shared_from_this<Derived> {
public:
    CallOperation call(IncomingCall& call) final
    {
        return Derived::methods().dispatch(this->shared_from_this(), call);
    }
};

} // namespace vendrel::rpc
