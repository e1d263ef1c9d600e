// The limit of the Tarnwick benchmarks: the same jobs done in-process through LLDB's SB API,
// with no protocol in between.
//
//   tarnwick_bench_sbapi launch  DEBUGGEE FILE LINE RUNS
//   tarnwick_bench_sbapi steps   DEBUGGEE FILE LINE STEPS RUNS
//   tarnwick_bench_sbapi threads DEBUGGEE FILE LINE CALLS RUNS
//   tarnwick_bench_sbapi output  DEBUGGEE FILE LINE BYTES RUNS
//   tarnwick_bench_sbapi disassembly DEBUGGEE FILE LINE BYTES RUNS
//   tarnwick_bench_sbapi cycles  DEBUGGEE FILE LINE CYCLES RUNS
#include <lldb/API/SBAddress.h>
#include <lldb/API/SBBreakpoint.h>
#include <lldb/API/SBDebugger.h>
#include <lldb/API/SBEvent.h>
#include <lldb/API/SBInstruction.h>
#include <lldb/API/SBInstructionList.h>
#include <lldb/API/SBListener.h>
#include <lldb/API/SBProcess.h>
#include <lldb/API/SBTarget.h>
#include <lldb/API/SBThread.h>
#include <lldb/API/SBValue.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Figures.h"
#include "common/ScenarioLine.h"

namespace tarnwick_bench {

namespace {

constexpr uint32_t kEventTimeoutSeconds = 60;

struct Arguments {
  std::string debuggee;
  std::string file;
  uint32_t line;
  long count;
  int runs;
};

// One debugger with the target created and a breakpoint set, as the bridge has them before
// its launch request; the process is killed and the debugger destroyed with it.
class DirectSession {
 public:
  explicit DirectSession(const Arguments& arguments)
      : debugger(lldb::SBDebugger::Create(false)), listener("tarnwick-bench") {
    debugger.SetAsync(true);
    lldb::SBError error;
    target = debugger.CreateTarget(arguments.debuggee.c_str(), "", "", true, error);
    if (!target.IsValid()) {
      Fail(std::string("cannot create the target: ") + (error.GetCString() ? error.GetCString() : ""));
    }
    breakpoint = target.BreakpointCreateByLocation(arguments.file.c_str(), arguments.line);
  }

  ~DirectSession() {
    if (process.IsValid()) {
      process.Kill();
    }
    lldb::SBDebugger::Destroy(debugger);
  }

  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;

  void LaunchToStop(std::vector<std::string> params = {}) {
    lldb::SBError error;
    std::vector<const char*> argv;
    for (const auto& param : params) {
      argv.push_back(param.c_str());
    }
    argv.push_back(nullptr);
    process = target.Launch(listener, argv.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            lldb::eLaunchFlagDebug, false, error);
    if (error.Fail()) {
      Fail(std::string("launch failed: ") + (error.GetCString() ? error.GetCString() : ""));
    }
    AwaitStop();
  }

  // Waits for the process to stop, passing over the running state and restarts.
  void AwaitStop() {
    if (AwaitSettledState() != lldb::eStateStopped) {
      Fail("the debuggee ended instead of stopping");
    }
  }

  // Kills the process and waits for its exit.
  void KillToExit() {
    process.Kill();
    if (AwaitSettledState() != lldb::eStateExited) {
      Fail("the debuggee did not exit when killed");
    }
  }

  // The next state in which the process stays: stopped, or ended.
  lldb::StateType AwaitSettledState() {
    lldb::SBEvent event;
    while (true) {
      NextEvent(event);
      if (!lldb::SBProcess::EventIsProcessEvent(event) ||
          (event.GetType() & lldb::SBProcess::eBroadcastBitStateChanged) == 0 ||
          lldb::SBProcess::GetRestartedFromEvent(event)) {
        continue;
      }
      const lldb::StateType state = lldb::SBProcess::GetStateFromEvent(event);
      if (state == lldb::eStateStopped || state == lldb::eStateExited || state == lldb::eStateCrashed ||
          state == lldb::eStateDetached) {
        return state;
      }
    }
  }

  void NextEvent(lldb::SBEvent& event) {
    if (!listener.WaitForEvent(kEventTimeoutSeconds, event)) {
      Fail("no event in time");
    }
  }

  lldb::SBProcess& Process() { return process; }
  lldb::SBTarget& Target() { return target; }
  lldb::SBBreakpoint& Breakpoint() { return breakpoint; }

 private:
  lldb::SBDebugger debugger;
  lldb::SBListener listener;
  lldb::SBTarget target;
  lldb::SBBreakpoint breakpoint;
  lldb::SBProcess process;
};

std::string Cores(const CpuMeter& meter) {
  return DescribeCores({{"SB API program (with lldb-server and debuggee)", &meter}});
}

void MeasureLaunch(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    const CpuMeter meter(getpid(), CpuScope::kTree);
    const Stopwatch elapsed;
    session.LaunchToStop();
    Emit(kLaunchFigure, Reference(kSbApiName), elapsed.Milliseconds(), Cores(meter));
  }
}

void MeasureSteps(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    session.LaunchToStop();
    session.Target().BreakpointDelete(session.Breakpoint().GetID());
    lldb::SBThread thread = session.Process().GetSelectedThread();
    const CpuMeter meter(getpid(), CpuScope::kTree);
    const Stopwatch elapsed;
    for (long done = 0; done < arguments.count; ++done) {
      thread.StepOver();
      session.AwaitStop();
    }
    Emit(kStepFigure, Reference(kSbApiName), static_cast<double>(arguments.count) / elapsed.Seconds(), Cores(meter));
  }
}

// The queries the bridge makes of each thread for get_threads, without building a message.
size_t QueryThreads(lldb::SBProcess& process) {
  size_t seen = 0;
  char description[256];
  const uint32_t count = process.GetNumThreads();
  for (uint32_t index = 0; index < count; ++index) {
    lldb::SBThread thread = process.GetThreadAtIndex(index);
    const char* name = thread.GetName();
    const char* queue = thread.GetQueueName();
    seen += thread.GetIndexID() + thread.GetThreadID() + static_cast<size_t>(thread.GetStopReason());
    seen += thread.GetStopDescription(description, sizeof(description));
    for (size_t data = 0; data < thread.GetStopReasonDataCount(); ++data) {
      seen += thread.GetStopReasonDataAtIndex(static_cast<uint32_t>(data));
    }
    seen += (name ? 1 : 0) + (queue ? 1 : 0);
  }
  return seen;
}

void MeasureThreads(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    session.LaunchToStop();
    const CpuMeter meter(getpid(), CpuScope::kTree);
    std::vector<double> times;
    size_t seen = 0;
    for (long call = 0; call < arguments.count; ++call) {
      const Stopwatch elapsed;
      seen += QueryThreads(session.Process());
      times.push_back(elapsed.Microseconds());
    }
    if (seen == 0) {
      Fail("no thread seen");
    }
    Emit(kThreadsRoundTripFigure, Reference(kThreadsCallName), Median(times), Cores(meter));
  }
}

// The bridge's cycles done in one debugger: launch to the first stop, kill, wait for the exit.
void MeasureCycles(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    ResidentGrowth growth(getpid());
    const CpuMeter meter(getpid(), CpuScope::kTree);
    for (long cycle = 1; cycle <= kCycleWarmUp + arguments.count; ++cycle) {
      session.LaunchToStop();
      session.KillToExit();
      growth.AfterCycle(cycle, kCycleWarmUp);
    }
    Emit(CycleGrowthFigure(arguments.count), Reference(kSbApiName), growth.PerCycle(), Cores(meter));
  }
}

// Stopped just before the debuggee writes; resumes it and reads its output as the bridge does,
// in chunks of 1024 bytes on each output event, until the last byte.
void MeasureOutput(const Arguments& arguments) {
  const Figure figure = OutputFigure(arguments.count);
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    session.LaunchToStop({"output", std::to_string(arguments.count)});
    const CpuMeter meter(getpid(), CpuScope::kTree);
    const Stopwatch elapsed;
    session.Process().Continue();
    long received = 0;
    char chunk[1024];
    lldb::SBEvent event;
    while (received < arguments.count) {
      session.NextEvent(event);
      if ((event.GetType() & lldb::SBProcess::eBroadcastBitSTDOUT) == 0) {
        continue;
      }
      while (const size_t length = session.Process().GetSTDOUT(chunk, sizeof(chunk))) {
        // The terminal turns each line feed into a carriage return and a line feed; the
        // debuggee's own bytes are the rest.
        received += static_cast<long>(length) - std::count(chunk, chunk + length, '\r');
      }
    }
    Emit(figure, Reference(kSbApiName), elapsed.Milliseconds(), Cores(meter));
  }
}

// Stopped once the debuggee has copied its code: reads `count` bytes of it and decodes them in
// one go, as a debugger disassembling the range does, up to the size of every instruction.
void MeasureDisassembly(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    DirectSession session(arguments);
    session.LaunchToStop({"code", std::to_string(arguments.count)});
    lldb::SBTarget& target = session.Target();
    const uint64_t start = target.FindFirstGlobalVariable("code").GetValueAsUnsigned(0);
    const CpuMeter meter(getpid(), CpuScope::kTree);
    const Stopwatch elapsed;
    std::vector<unsigned char> bytes(static_cast<size_t>(arguments.count));
    lldb::SBError error;
    const size_t read = target.ReadMemory(lldb::SBAddress(start, target), bytes.data(), bytes.size(), error);
    lldb::SBInstructionList list =
        target.GetInstructionsWithFlavor(lldb::SBAddress(start, target), "default", bytes.data(), read);
    size_t decoded = 0;
    for (uint32_t index = 0; index < list.GetSize(); ++index) {
      decoded += list.GetInstructionAtIndex(index).GetByteSize();
    }
    const double milliseconds = elapsed.Milliseconds();
    if (read != bytes.size() || decoded == 0) {
      Fail("the copied code could not be read and decoded");
    }
    for (const std::string& pivot : {kUnmatchedPivot, kInsidePivot}) {
      Emit(PivotSearchFigure(arguments.count, pivot), Reference(kDisassemblyName), milliseconds, Cores(meter));
    }
  }
}

int Main(int argc, char** argv) {
  const std::map<std::string, void (*)(const Arguments&)> scenarios = {{"launch", MeasureLaunch},
                                                                       {"steps", MeasureSteps},
                                                                       {"threads", MeasureThreads},
                                                                       {"output", MeasureOutput},
                                                                       {"disassembly", MeasureDisassembly},
                                                                       {"cycles", MeasureCycles}};
  const ScenarioLine line = ParseScenarioLine(
      argc, argv, 3, scenarios, "launch|steps|threads|output|disassembly|cycles DEBUGGEE FILE LINE [COUNT] RUNS");
  const Arguments arguments{line.operands[0], line.operands[1], static_cast<uint32_t>(std::atoi(line.operands[2].c_str())),
                            line.count, line.runs};
  // Debian's LLDB finds its debug server only through this variable.
  setenv("LLDB_DEBUGSERVER_PATH", TARNWICK_BENCH_LLDB_SERVER, 0);
  lldb::SBDebugger::Initialize();
  scenarios.at(line.scenario)(arguments);
  lldb::SBDebugger::Terminate();
  return 0;
}

}  // namespace

}  // namespace tarnwick_bench

int main(int argc, char** argv) { return tarnwick_bench::RunMain(tarnwick_bench::Main, argc, argv); }
