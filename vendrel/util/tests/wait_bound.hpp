#pragma once

#include <chrono>

namespace vendrel::test_bounds {

// How long a unit test waits for what it expects to happen (a task to end, a thread to run, a
// child to be collected, a socket to change state): enough for a sanitizer build on two
// processors shared with other work. Every wait ends as soon as its condition holds, so the bound
// only decides how long a failing test takes to fail.
inline constexpr std::chrono::seconds wait_bound{60};

} // namespace vendrel::test_bounds
