/*
 * Checks a benchmark command line against the scenario names and the expected number of words,
 * then splits it into scenario, operands, count and runs.
 */
#include "common/ScenarioLine.h"

#include <algorithm>
#include <cstdlib>

#include "common/ChildProcess.h"

namespace tarnwick_bench {

ScenarioLine ParseScenarioLine(int argc, char** argv, size_t operand_count, const std::vector<std::string>& scenarios,
                               const std::string& usage) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || std::find(scenarios.begin(), scenarios.end(), words[0]) == scenarios.end()) {
    Fail("usage: " + usage);
  }
  const bool counted = words[0] != "launch";
  // Scenario, operands, COUNT unless launching, then RUNS: with five operands, "steps" needs 8
  // words and "launch" needs 7.
  if (words.size() != 1 + operand_count + (counted ? 1 : 0) + 1) {
    Fail("usage: " + usage);
  }
  ScenarioLine line;
  line.scenario = words[0];
  line.operands.assign(words.begin() + 1, words.begin() + 1 + static_cast<std::ptrdiff_t>(operand_count));
  line.count = counted ? std::atol(words[1 + operand_count].c_str()) : 0;
  line.runs = std::atoi(words.back().c_str());
  return line;
}

}  // namespace tarnwick_bench
