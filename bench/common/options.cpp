/*
 * Turns `--name value` words into a map and answers lookups by name, throwing
 * std::invalid_argument on a stray word or a missing option.
 */
#include "common/options.hpp"

#include <stdexcept>

namespace bench {

Options::Options(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        std::string_view word = argv[i];
        if (!word.starts_with("--"))
            throw std::invalid_argument("unexpected argument " + std::string(word));
        word.remove_prefix(2);
        // A name takes the next word unless that starts with "--" or none follows: `--runs 5
        // --warm` stores runs = "5" and warm = "". A repeated name keeps its last value.
        const bool has_value = i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--");
        values_[std::string(word)] = has_value ? argv[++i] : "";
    }
}

std::string Options::text(std::string_view name) const
{
    const auto found = values_.find(name);
    if (found == values_.end())
        throw std::invalid_argument("missing --" + std::string(name));
    return found->second;
}

std::uint64_t Options::number(std::string_view name) const
{
    // std::stoull throws on a bare flag's empty value or on non-numeric text.
    return std::stoull(text(name));
}

std::uint64_t Options::number(std::string_view name, std::uint64_t fallback) const
{
    return flag(name) ? number(name) : fallback;
}

} // namespace bench
