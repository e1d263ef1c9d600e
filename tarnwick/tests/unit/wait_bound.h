#pragma once

#include <chrono>

namespace vornix::testing_support {

// How long a unit test waits for what it expects to happen (a frame written, a task run, a child
// started, a socket closed): enough for a sanitizer build on two processors shared with other
// work. Every wait ends as soon as its condition holds, so the bound only decides how long a
// failing test takes to fail.
inline constexpr std::chrono::seconds kWaitBound{60};

// A wait that only what the test does may end.
inline constexpr std::chrono::seconds kUnbounded{30};

// How long a test watches for something that must not happen (an interrupt that must not come, a
// wait that must go on): a slow machine only makes such a check miss a fault, never fail.
inline constexpr std::chrono::milliseconds kWatch{50};

}  // namespace vornix::testing_support
