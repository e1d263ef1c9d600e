#pragma once

#include <string>
#include <vector>

namespace tarnwick_bench {

// The command line every benchmark program takes: SCENARIO, a fixed number of operands, then
// COUNT (steps, calls or bytes) for every scenario but "launch", then RUNS.
struct ScenarioLine {
  std::string scenario;
  std::vector<std::string> operands;
  long count = 0;
  int runs = 0;
};

// Fails with the usage text when the line does not have that shape or names no known scenario.
ScenarioLine ParseScenarioLine(int argc, char** argv, size_t operand_count, const std::vector<std::string>& scenarios,
                               const std::string& usage);

// The same, with the scenarios named by the keys of a table of handlers.
template <typename Table>
ScenarioLine ParseScenarioLine(int argc, char** argv, size_t operand_count, const Table& scenarios,
                               const std::string& usage) {
  std::vector<std::string> names;
  for (const auto& entry : scenarios) {
    names.push_back(entry.first);
  }
  return ParseScenarioLine(argc, argv, operand_count, names, usage);
}

}  // namespace tarnwick_bench
