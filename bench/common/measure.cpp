#include "common/measure.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

namespace bench {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double process_cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double quantile(std::vector<double>& samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

Interval::Interval() : wall_start_(Clock::now()), cpu_start_(process_cpu_seconds()) {}

double Interval::client_cores() const
{
    return (process_cpu_seconds() - cpu_start_) / wall();
}

void print_result(std::initializer_list<std::pair<std::string, double>> values)
{
    std::string line = "{";
    for (const auto& [key, value] : values)
        line += fmt::format("{}\"{}\":{}", line.size() > 1 ? "," : "", key, value);
    std::cout << line << "}" << std::endl;
}

} // namespace bench
