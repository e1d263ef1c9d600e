#pragma once

#include "exec/descriptor.hpp"

#include <cstdint>
#include <memory>

namespace vendrel::exec {

// Resizes a child's terminal. It reaches the terminal through the two handles
// of its master side and owns neither: once both are released the terminal is
// closed and a resize fails, instead of reaching whatever descriptor the
// system has since given the same number.
class PtyControl {
public:
    PtyControl(std::weak_ptr<Descriptor> input, std::weak_ptr<Descriptor> output)
        : input_(std::move(input))
        , output_(std::move(output))
    {
    }

    // Throws OsError (EBADF once the terminal is closed).
    void resize(std::uint16_t rows, std::uint16_t cols) const;

private:
    std::weak_ptr<Descriptor> input_;
    std::weak_ptr<Descriptor> output_;
};

} // namespace vendrel::exec
