/*
 * Measures and reports the benchmark figures. Each result is written as one JSON line on standard
 * output. The measurements come from a wall-clock stopwatch, CPU ticks read from /proc for one
 * process or its whole tree of descendants, a median, and resident memory. CpuMeter records CPU
 * seconds when it is built; Cores divides the CPU spent since then by the wall time elapsed.
 * ResidentGrowth samples VmRSS after each cycle from the warm-up on, and PerCycle gives the slope
 * between its first and last samples.
 */
#include "common/Samples.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/ChildProcess.h"

namespace tarnwick_bench {

namespace {

// Only quote and backslash are escaped.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + '"';
}

// utime and stime of one process from /proc/PID/stat, in clock ticks. The command name in
// parentheses may hold spaces, so fields are counted after its closing parenthesis.
long OwnTicks(pid_t pid) {
  // A process that has gone or cannot be read counts 0 ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return 0;
  }
  // Adding 2 skips ") ", so the stream starts at the state field.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) {
      ticks += std::stol(field);
    }
  }
  return ticks;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  // With the error_code overload, a missing process yields no children instead of throwing. The
  // children file of every thread is read, so children started by any thread are found.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream list(task.path() / "children");
    pid_t child = 0;
    while (list >> child) {
      children.push_back(child);
    }
  }
  return children;
}

}  // namespace

void Emit(const Figure& figure, const Side& side, double value, const std::string& cores) {
  // The figure field joins the figure's name with the reference name; values are printed with
  // %.6g.
  std::printf(
      "{\"suite\": \"tarnwick\", \"figure\": %s, \"unit\": %s, \"higher_is_better\": %s, \"side\": %s, "
      "\"reference_name\": %s, \"value\": %.6g, \"cores\": %s}\n",
      JsonString(figure.name + ", against " + side.reference_name).c_str(), JsonString(figure.unit).c_str(), figure.higher_is_better ? "true" : "false",
      JsonString(side.side).c_str(), JsonString(side.reference_name).c_str(), value, JsonString(cores).c_str());
  // Flushes so each line reaches a reader as soon as it is emitted.
  std::fflush(stdout);
}

double Stopwatch::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CpuSeconds(pid_t root, CpuScope scope) {
  long ticks = OwnTicks(root);
  if (scope == CpuScope::kTree) {
    for (const pid_t child : Children(root)) {
      // A child's seconds are converted back to ticks and divided once at the end. At 100 ticks
      // per second, a root with 50 ticks and a child with 0.3 s give 80 ticks, or 0.8 s.
      ticks += static_cast<long>(CpuSeconds(child, scope) * static_cast<double>(sysconf(_SC_CLK_TCK)));
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

CpuMeter::CpuMeter(pid_t root, CpuScope scope) : root(root), scope(scope), cpu_at_start(CpuSeconds(root, scope)) {}

double CpuMeter::Cores() const {
  const double seconds = wall.Seconds();
  // For example, 3 CPU seconds over 2 wall seconds gives 1.5 cores; an elapsed time of zero gives
  // 0.
  return seconds > 0 ? (CpuSeconds(root, scope) - cpu_at_start) / seconds : 0.0;
}

std::string DescribeCores(const std::vector<std::pair<std::string, const CpuMeter*>>& sides) {
  std::string text;
  char number[32];
  for (const auto& [label, meter] : sides) {
    std::snprintf(number, sizeof(number), "%.2f", meter->Cores());
    // Gives text such as "subject 1.50 cores, reference 0.98 cores".
    text += (text.empty() ? "" : ", ") + label + " " + number + " cores";
  }
  return text;
}

// The values are taken by copy, so nth_element reorders only the copy. With an even count the
// upper middle value is returned: {1,2,3,4} gives 3.
double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  // Reads the first word of each line and skips the rest of that line.
  while (status >> key) {
    if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  Fail("no VmRSS for process " + std::to_string(pid));
}

void ResidentGrowth::AfterCycle(long cycle, long warm_up_cycles) {
  if (cycle < warm_up_cycles) {
    return;
  }
  const long kilobytes = ResidentKilobytes(pid);
  // The cycle that equals warm_up_cycles sets the baseline; later cycles only move the last
  // sample.
  if (cycle == warm_up_cycles) {
    first_cycle = cycle;
    first_kilobytes = kilobytes;
  }
  last_cycle = cycle;
  last_kilobytes = kilobytes;
}

double ResidentGrowth::PerCycle() const {
  // Needs at least one sampled cycle after the baseline.
  if (last_cycle <= first_cycle) {
    Fail("too few cycles after the warm-up");
  }
  // Warm-up 10, last cycle 109, and 50000 to 50990 KiB give 990 / 99 = 10 KiB per cycle.
  return static_cast<double>(last_kilobytes - first_kilobytes) / static_cast<double>(last_cycle - first_cycle);
}

}  // namespace tarnwick_bench
