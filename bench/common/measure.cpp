/*
 * Timing helpers for the load generators: wall time from the steady clock, CPU time of this or
 * another process, nearest-rank quantiles and a one-line JSON report. Interval takes its wall and
 * CPU starting points together at construction, so client_cores covers exactly the span since
 * then.
 */
#include "common/measure.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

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

double process_cpu_seconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses, so the fields are found after its last
    // ')'. A missing or unreadable file leaves text empty and also ends here.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos)
        throw std::runtime_error("no CPU times for process " + std::to_string(pid));
    // After the command name: state, then 10 fields, then user and system time in clock ticks.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    for (int i = 0; i < 11; ++i)
        fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    // If parsing fails, user and system stay 0; ticks turn into seconds through the system's tick
    // rate.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double quantile(std::vector<double>& samples, double q)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Ten samples with q = 0.5 give rank 5, so samples[4]; q = 0 clamps to the smallest and q = 1
    // gives the largest.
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
