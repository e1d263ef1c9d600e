/*
 * Reads the process environment block directly and splits each entry at its first '=', so values
 * may contain '=': A=b=c gives (A, b=c).
 */
#include "exec/environment.hpp"

#include <cstring>
#include <string_view>

#include <unistd.h>

namespace vendrel::exec {

std::vector<std::pair<std::string, std::string>> own_environment()
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto separator = text.find('=');
        // Entries without '=' are skipped, and a null environ yields an empty list.
        if (separator == std::string_view::npos) continue;
        variables.emplace_back(text.substr(0, separator), text.substr(separator + 1));
    }
    return variables;
}

} // namespace vendrel::exec
