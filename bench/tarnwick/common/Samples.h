#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick_bench {

// What one measured number means; every sample of a figure carries the same description.
struct Figure {
  std::string name;
  std::string unit;
  bool higher_is_better;
};

// Which program produced a sample: the bridge under test, or the reference named beside it.
struct Side {
  std::string side;            // "subject" or "reference"
  std::string reference_name;  // the reference this figure is compared with
};

// Writes one sample as a JSON line on standard output, flushed at once. A figure compared with
// two references counts as two figures: the reference's name is part of the figure's.
void Emit(const Figure& figure, const Side& side, double value, const std::string& cores);

class Stopwatch {
 public:
  Stopwatch() : start(std::chrono::steady_clock::now()) {}
  double Seconds() const;
  double Milliseconds() const { return Seconds() * 1e3; }
  double Microseconds() const { return Seconds() * 1e6; }

 private:
  std::chrono::steady_clock::time_point start;
};

// Whose CPU time a meter counts: one process (all its threads), or it and its live descendants.
enum class CpuScope { kProcess, kTree };

// CPU seconds (user and system) spent so far in the given scope.
double CpuSeconds(pid_t root, CpuScope scope);

// The cores a process (tree) kept busy since the meter was made: CPU time over wall time, so
// 1.0 is one core fully used.
class CpuMeter {
 public:
  CpuMeter(pid_t root, CpuScope scope);
  double Cores() const;

 private:
  pid_t root;
  CpuScope scope;
  Stopwatch wall;
  double cpu_at_start;
};

// "client 0.95 cores, bridge 1.20 cores" from labelled meters.
std::string DescribeCores(const std::vector<std::pair<std::string, const CpuMeter*>>& sides);

double Median(std::vector<double> values);

// The resident memory of one process (VmRSS), in KiB.
long ResidentKilobytes(pid_t pid);

// Resident memory measured across repeated cycles of the same work: taken once the warm-up
// cycles are done (LLDB fills its caches of the debuggee and the libraries during the first
// ones) and again after the last cycle.
class ResidentGrowth {
 public:
  explicit ResidentGrowth(pid_t pid) : pid(pid) {}
  // Call after each cycle, numbered from 1.
  void AfterCycle(long cycle, long warm_up_cycles);
  // KiB gained per cycle after the warm-up, up to the last cycle seen.
  double PerCycle() const;

 private:
  pid_t pid;
  long first_cycle = 0;
  long first_kilobytes = 0;
  long last_cycle = 0;
  long last_kilobytes = 0;
};

}  // namespace tarnwick_bench
