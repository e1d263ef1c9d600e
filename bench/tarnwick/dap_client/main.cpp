// A peer doing the bridge's job: lldb-vscode driven over the Debug Adapter Protocol.
//
//   tarnwick_bench_dap launch ADAPTER LLDB_SERVER DEBUGGEE SOURCE LINE RUNS
//   tarnwick_bench_dap steps  ADAPTER LLDB_SERVER DEBUGGEE SOURCE LINE STEPS RUNS
//
// SOURCE is the debuggee's source file by its full path, as the protocol names sources.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/Figures.h"
#include "common/ScenarioLine.h"
#include "dap_client/DapConnection.h"

namespace tarnwick_bench {

namespace {

struct Arguments {
  std::string adapter;
  std::string lldb_server;
  std::string debuggee;
  std::string source;
  int line;
  long count;
  int runs;
};

boost::json::object Breakpoints(const Arguments& arguments, bool set) {
  boost::json::array lines;
  if (set) {
    lines.push_back(boost::json::object{{"line", arguments.line}});
  }
  return {{"source", boost::json::object{{"path", arguments.source}}}, {"breakpoints", std::move(lines)}};
}

// An initialised adapter; the debuggee is killed through the adapter when it goes.
class AdapterSession {
 public:
  explicit AdapterSession(const Arguments& arguments) : arguments(arguments), adapter(arguments.adapter, arguments.lldb_server) {
    adapter.Await(adapter.Send("initialize", {{"clientID", "tarnwick-bench"}, {"adapterID", "lldb"},
                                              {"linesStartAt1", true}, {"columnsStartAt1", true}}),
                  {});
  }

  ~AdapterSession() {
    try {
      adapter.Await(adapter.Send("disconnect", {{"terminateDebuggee", true}}), {});
    } catch (const std::exception&) {
      // The adapter is gone already; its process group is ended all the same.
    }
  }

  AdapterSession(const AdapterSession&) = delete;
  AdapterSession& operator=(const AdapterSession&) = delete;

  // The protocol's launch sequence up to the first stop: launch, the breakpoints once the
  // adapter says it is initialised, then configuration done. The stopped thread's id.
  int64_t LaunchToStop() {
    adapter.Await(adapter.Send("launch", {{"program", arguments.debuggee}}), {"initialized"});
    adapter.Await(adapter.Send("setBreakpoints", Breakpoints(arguments, true)), {});
    const boost::json::object stopped = adapter.Await(adapter.Send("configurationDone", {}), {"stopped"});
    return stopped.at("threadId").to_number<int64_t>();
  }

  DapConnection& Adapter() { return adapter; }

 private:
  const Arguments& arguments;
  DapConnection adapter;
};

std::string Cores(const CpuMeter& client, const CpuMeter& adapter) {
  return DescribeCores({{"client (1 thread)", &client}, {"adapter (lldb-vscode + lldb-server + debuggee)", &adapter}});
}

void MeasureLaunch(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    AdapterSession session(arguments);
    const CpuMeter client(getpid(), CpuScope::kProcess);
    const CpuMeter adapter(session.Adapter().Pid(), CpuScope::kTree);
    const Stopwatch elapsed;
    session.LaunchToStop();
    Emit(kLaunchFigure, Reference(kDapName), elapsed.Milliseconds(), Cores(client, adapter));
  }
}

void MeasureSteps(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    AdapterSession session(arguments);
    const int64_t thread = session.LaunchToStop();
    DapConnection& adapter = session.Adapter();
    adapter.Await(adapter.Send("setBreakpoints", Breakpoints(arguments, false)), {});
    const CpuMeter client(getpid(), CpuScope::kProcess);
    const CpuMeter debugger(adapter.Pid(), CpuScope::kTree);
    const Stopwatch elapsed;
    for (long done = 0; done < arguments.count; ++done) {
      adapter.Await(adapter.Send("next", {{"threadId", thread}}), {"stopped"});
    }
    const double per_second = static_cast<double>(arguments.count) / elapsed.Seconds();
    Emit(kStepFigure, Reference(kDapName), per_second, Cores(client, debugger));
  }
}

int Main(int argc, char** argv) {
  const std::map<std::string, void (*)(const Arguments&)> scenarios = {{"launch", MeasureLaunch},
                                                                      {"steps", MeasureSteps}};
  const ScenarioLine line = ParseScenarioLine(argc, argv, 5, scenarios,
                                              "launch|steps ADAPTER LLDB_SERVER DEBUGGEE SOURCE LINE [STEPS] RUNS");
  const Arguments arguments{line.operands[0], line.operands[1], line.operands[2], line.operands[3],
                            std::atoi(line.operands[4].c_str()), line.count, line.runs};
  scenarios.at(line.scenario)(arguments);
  return 0;
}

}  // namespace

}  // namespace tarnwick_bench

int main(int argc, char** argv) { return tarnwick_bench::RunMain(tarnwick_bench::Main, argc, argv); }
