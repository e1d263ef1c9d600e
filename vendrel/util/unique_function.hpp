/*
 * Wraps any callable that takes no arguments in a heap-held Model behind the virtual Concept, so
 * holders of different callable types share one type. The owning unique_ptr makes it move-only.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vendrel::util {

// A move-only `void()` callable, for jobs that own move-only state (completion handlers).
class UniqueFunction {
public:
    UniqueFunction() = default;

    // The constraint keeps UniqueFunction itself out, so moving one uses the move constructor
    // rather than wrapping it.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> && std::is_invocable_v<F&>)
    UniqueFunction(F&& function) : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(function)))
    {
    }

    explicit operator bool() const { return callable_ != nullptr; }
    void operator()() { callable_->call(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };

    template <class F>
    struct Model final : Concept {
        // An rvalue callable is moved in; an lvalue one is copied by the other constructor.
        explicit Model(F&& f) : function(std::move(f)) {}
        explicit Model(const F& f) : function(f) {}
        void call() override { function(); }
        F function;
    };

    std::unique_ptr<Concept> callable_;
};

} // namespace vendrel::util
