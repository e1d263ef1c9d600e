#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace vendrel::util {

namespace detail {
struct LifetimeState;
}

class SharedLifetime;

// What every handle of a lifetime can do. A lifetime is a scope of cancellation: tasks race
// `terminated()` against their work, and clean-up callbacks run once when it ends.
class LifetimeHandle {
public:
    using Callback = std::function<void()>;

    // Registers a clean-up callback. On a terminated lifetime it runs at once, on this thread.
    void on_terminate(Callback callback) const;

    // Ends the lifetime: wakes every waiter, then runs the callbacks in registration order on
    // this thread, outside any lock. Does nothing on a terminated lifetime.
    void terminate() const;

    bool is_terminated() const;

    // Completes once the lifetime has been terminated (at once when it already is). Honours
    // per-operation cancellation, so it can be raced with `||`.
    boost::asio::awaitable<void> terminated() const;

    SharedLifetime clone() const;

protected:
    explicit LifetimeHandle(std::shared_ptr<detail::LifetimeState> state);

    std::shared_ptr<detail::LifetimeState> state_;
};

// A handle that does not own the lifetime: releasing it terminates nothing.
class SharedLifetime : public LifetimeHandle {
private:
    friend class LifetimeHandle;
    using LifetimeHandle::LifetimeHandle;
};

// The one owning handle of a lifetime: releasing it terminates the lifetime.
class Lifetime : public LifetimeHandle {
public:
    Lifetime();
    ~Lifetime();
    Lifetime(Lifetime&&) noexcept = default;
    Lifetime& operator=(Lifetime&& other) noexcept;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
};

} // namespace vendrel::util
