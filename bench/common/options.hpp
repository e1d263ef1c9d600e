#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace bench {

// The command line of a load generator: a command name, then `--name value` pairs and bare `--flag`s.
class Options {
public:
    Options(int argc, char** argv, int first);

    std::string text(std::string_view name) const;
    std::uint64_t number(std::string_view name) const;
    std::uint64_t number(std::string_view name, std::uint64_t fallback) const;
    bool flag(std::string_view name) const { return values_.contains(std::string(name)); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace bench
