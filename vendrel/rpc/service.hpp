#pragma once

// What a service is to the connection: a `ServiceProvider` that turns one incoming call into a
// pending operation. Services are written as tables of methods (see method_table.hpp), which
// read each named argument with its typed reader and return the method's operation.

#include "rpc/json_codec.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vendrel::rpc {

// A call's result value, written only when the reply is sent (inside the serialization context
// that collects the streams and deferred values it holds).
class ReturnValue {
public:
    template <class T>
    ReturnValue(T value) : holder_(std::make_unique<Holder<T>>(std::move(value))), quick_to_write_(rpc::quick_to_write<T>)
    {
    }

    json::value write() const { return holder_->write(); }

    // True when the value is written in a short, bounded time (see json_codec.hpp).
    bool quick_to_write() const { return quick_to_write_; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual json::value write() const = 0;
    };
    template <class T>
    struct Holder final : Base {
        explicit Holder(T v) : value(std::move(v)) {}
        json::value write() const override { return write_json(value); }
        T value;
    };
    std::unique_ptr<Base> holder_;
    bool quick_to_write_;
};

// The pending operation of an accepted call, run later as the call's task. It yields the result
// or throws; the thrown error's failure text becomes the call's "requestError".
using CallOperation = boost::asio::awaitable<ReturnValue>;

// One call as a service receives it.
struct IncomingCall {
    std::string service;
    util::UID route;
    std::string method;
    util::UID request_id;
    json::object args;

    // Removes the named argument and reads it as a T; a missing argument reads as null. Throws
    // JsonReadError with the reader's message unchanged.
    template <class T>
    T take_arg(std::string_view name)
    {
        json::value value(args.storage()); // the argument moves within its document's storage
        if (auto found = args.find(name); found != args.end()) {
            value = std::move(found->value());
            args.erase(found);
        }
        return read_json<T>(value);
    }
};

class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;

    // Matches the method, reads its arguments and returns its operation without waiting for
    // anything. Throws when the call cannot be served (unknown method, unreadable argument).
    virtual CallOperation call(IncomingCall& call) = 0;
};

} // namespace vendrel::rpc
