#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
// CPU time of this whole process (every thread), in seconds.
double process_cpu_seconds();
// CPU time of another running process (every thread), in seconds; throws when it cannot be read.
double process_cpu_seconds(int pid);
// The q-quantile (0..1) of the samples, by nearest rank; the samples are sorted in place.
double quantile(std::vector<double>& samples, double q);

// Wall and CPU time of one measured interval: the result line reports how busy the client was.
class Interval {
public:
    Interval();
    double wall() const { return seconds_since(wall_start_); }
    // Cores the client kept busy on average over the interval.
    double client_cores() const;

private:
    Clock::time_point wall_start_;
    double cpu_start_;
};

// Prints one JSON object of numbers on standard output: the measurement a suite turns into samples.
void print_result(std::initializer_list<std::pair<std::string, double>> values);

} // namespace bench
