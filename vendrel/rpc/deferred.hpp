#pragma once

// `Deferred<T>`: a value inside a call's result that the peer receives later.
//
// A service puts one into its result, made from an operation that yields the value (or throws);
// the result carries a fresh stream identifier in its place, and the value follows on that
// stream once the peer grants credit. The operation runs only then.
//
//     struct Started { std::uint32_t pid; Deferred<ExitStatus> exit_code; };
//     co_return Started{pid, Deferred<ExitStatus>(wait_for_exit(pid))};

#include "logging/failure_text.hpp"
#include "rpc/serialization_context.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vendrel::rpc {

template <class T>
class Deferred {
public:
    explicit Deferred(boost::asio::awaitable<T> operation)
        : state_(std::make_shared<State>(std::move(operation)))
    {
    }

    // The operation, once: writing a Deferred twice is an error.
    std::optional<boost::asio::awaitable<T>> take() const
    {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->operation, std::nullopt);
    }

private:
    struct State {
        explicit State(boost::asio::awaitable<T> op) : operation(std::move(op)) {}
        std::mutex mutex;
        std::optional<boost::asio::awaitable<T>> operation;
    };
    std::shared_ptr<State> state_;
};

namespace detail {

// Yields the deferred operation's one outcome, then the end of the stream.
template <class T>
class DeferredSource final : public ItemSource {
public:
    explicit DeferredSource(boost::asio::awaitable<T> operation) : operation_(std::move(operation)) {}

    boost::asio::awaitable<Pull> next() override
    {
        if (!operation_)
            co_return PulledEnd{};
        auto operation = std::move(*operation_);
        operation_.reset();
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(operation));
        } catch (const std::exception& error) {
            co_return protocol::FailureInfo::request(logging::failure_text(error));
        }
        try {
            auto [json, records] = serialize_in_context(*value);
            co_return PulledData{std::move(json), std::move(records)};
        } catch (const std::exception& error) {
            co_return protocol::FailureInfo::request(logging::failure_text(error));
        }
    }

private:
    std::optional<boost::asio::awaitable<T>> operation_;
};

} // namespace detail

template <class T>
struct JsonCodec<Deferred<T>> {
    static json::value write(const Deferred<T>& deferred)
    {
        const util::UID id = util::UID::generate();
        auto operation = deferred.take();
        if (!operation)
            throw std::runtime_error("Contents of this deferred was already taken, perhaps it was serialized twice?");
        auto source = std::make_unique<detail::DeferredSource<T>>(std::move(*operation));
        if (!SerializationContext::register_stream(ToRemoteStream{id, std::move(source)}))
            throw std::runtime_error("Deferred can only be serialized in presense of call context");
        return json::string(id.as_str());
    }
};

} // namespace vendrel::rpc
