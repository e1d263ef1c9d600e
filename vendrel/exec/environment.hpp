#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vendrel::exec {

// The daemon's own environment variables as (name, value) pairs, in the order
// the process environment lists them.
std::vector<std::pair<std::string, std::string>> own_environment();

} // namespace vendrel::exec
