#pragma once

// The checks of the fuzz targets: a broken invariant prints what broke and aborts, which
// libFuzzer reports as a crash together with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vendrel::fuzz {

inline void require(bool holds, std::string_view what)
{
    if (holds)
        return;
    std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

} // namespace vendrel::fuzz
