// The controlling application side of the Tarnwick benchmarks: drives a real Tarnwick over
// its TCP protocol and measures, beside it in the same run, the references that need no
// debugger (a raw TCP echo, the debuggee writing to a pipe).
//
//   tarnwick_bench_bridge launch    TARNWICK DEBUGGEE FILE LINE RUNS
//   tarnwick_bench_bridge steps     TARNWICK DEBUGGEE FILE LINE STEPS RUNS
//   tarnwick_bench_bridge roundtrip TARNWICK DEBUGGEE FILE LINE CALLS RUNS
//   tarnwick_bench_bridge output    TARNWICK DEBUGGEE FILE LINE BYTES RUNS
//   tarnwick_bench_bridge pivot     TARNWICK DEBUGGEE FILE LINE BYTES RUNS
//   tarnwick_bench_bridge cycles    TARNWICK DEBUGGEE FILE LINE CYCLES RUNS
//
// LINE is where the scenario stops first: the loop's start, the call that writes output, or
// where the debuggee has copied BYTES of code to search.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge_client/BridgeConnection.h"
#include "bridge_client/EchoPeer.h"
#include "common/Figures.h"
#include "common/ScenarioLine.h"

namespace tarnwick_bench {

namespace {

struct Arguments {
  std::string tarnwick;
  std::string debuggee;
  std::string file;
  int line;
  long count;  // steps, calls or bytes; unused by launch
  int runs;
};

std::string Cores(const CpuMeter& client, const CpuMeter& bridge) {
  return DescribeCores({{"client (1 thread)", &client}, {"bridge (Tarnwick + lldb-server + debuggee)", &bridge}});
}

CompositeRequest CreateTargetRequest(const std::string& path) {
  CompositeRequest request;
  request.mutable_create_target()->set_exe_path(path);
  return request;
}

CompositeRequest BreakpointRequest(const Arguments& arguments) {
  CompositeRequest request;
  AddBreakpoint_Req* breakpoint = request.mutable_add_breakpoint();
  breakpoint->set_file(arguments.file);
  breakpoint->set_line(arguments.line);
  breakpoint->set_ignore_source_hash(false);
  return request;
}

CompositeRequest LaunchRequest(const std::vector<std::string>& params) {
  CompositeRequest request;
  CommandLine* command_line = request.mutable_launch()->mutable_command_line();
  command_line->set_exe_path("");
  command_line->set_working_dir("");
  for (const auto& param : params) {
    command_line->add_param(param);
  }
  return request;
}

void Expect(bool ok, const CommonResponse& common, const char* what) {
  if (!ok || !common.is_valid()) {
    Fail(std::string(what) + " failed: " + common.error_message());
  }
}

// Creates the target and sets the breakpoint; returns the breakpoint's id.
int Prepare(BridgeConnection& bridge, const Arguments& arguments) {
  const CompositeResponse created = bridge.Call(CreateTargetRequest(arguments.debuggee));
  Expect(created.has_create_target(), created.create_target().common_response(), "create_target");
  const CompositeResponse added = bridge.Call(BreakpointRequest(arguments));
  Expect(added.has_add_breakpoint(), added.add_breakpoint().common_response(), "add_breakpoint");
  return added.add_breakpoint().breakpoint().id();
}

// Reads until the answer to the request just sent and each listed notification have arrived,
// in whatever order; returns the last process_interrupted seen.
ProcessInterrupted_Broadcast AwaitCycle(BridgeConnection& bridge, std::vector<int> notifications) {
  bool answered = false;
  ProcessInterrupted_Broadcast stop;
  while (!answered || !notifications.empty()) {
    const CompositeResponse response = bridge.Receive();
    if (!IsNotification(response)) {
      answered = true;
      continue;
    }
    for (auto field = notifications.begin(); field != notifications.end(); ++field) {
      if (Carries(response, *field)) {
        if (*field == CompositeBroadcast::kProcessInterruptedFieldNumber) {
          stop = response.composite_broadcast().process_interrupted();
        }
        notifications.erase(field);
        break;
      }
    }
  }
  return stop;
}

ProcessInterrupted_Broadcast LaunchToStop(BridgeConnection& bridge, const std::vector<std::string>& params) {
  bridge.Send(LaunchRequest(params));
  return AwaitCycle(bridge, {CompositeBroadcast::kProcessInterruptedFieldNumber});
}

void EmitAgainst(const Figure& figure, const std::vector<std::string>& references, double value,
                 const std::string& cores) {
  for (const auto& reference : references) {
    Emit(figure, SubjectAgainst(reference), value, cores);
  }
}

void MeasureLaunch(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    BridgeConnection bridge(arguments.tarnwick);
    Prepare(bridge, arguments);
    const CpuMeter client(getpid(), CpuScope::kProcess);
    const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
    const Stopwatch elapsed;
    LaunchToStop(bridge, {});
    const double milliseconds = elapsed.Milliseconds();
    EmitAgainst(kLaunchFigure, {kSbApiName, kDapName}, milliseconds, Cores(client, debugger));
  }
}

void MeasureSteps(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    BridgeConnection bridge(arguments.tarnwick);
    const int breakpoint = Prepare(bridge, arguments);
    const uint32_t thread = LaunchToStop(bridge, {}).thread().id();
    CompositeRequest remove;
    remove.mutable_remove_breakpoint()->set_id(breakpoint);
    bridge.Call(remove);
    CompositeRequest step;
    step.mutable_step_over()->set_thread_id(thread);
    const CpuMeter client(getpid(), CpuScope::kProcess);
    const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
    const Stopwatch elapsed;
    for (long done = 0; done < arguments.count; ++done) {
      bridge.Send(step);
      AwaitCycle(bridge, {CompositeBroadcast::kProcessRunningFieldNumber,
                          CompositeBroadcast::kProcessInterruptedFieldNumber});
    }
    const double per_second = static_cast<double>(arguments.count) / elapsed.Seconds();
    EmitAgainst(kStepFigure, {kSbApiName, kDapName}, per_second, Cores(client, debugger));
  }
}

// Launches to the first stop and kills the debuggee, again and again in one Tarnwick, and
// measures how much resident memory Tarnwick gains per cycle.
void MeasureCycles(const Arguments& arguments) {
  CompositeRequest kill;
  kill.mutable_kill();
  for (int run = 0; run < arguments.runs; ++run) {
    BridgeConnection bridge(arguments.tarnwick);
    Prepare(bridge, arguments);
    ResidentGrowth growth(bridge.Pid());
    const CpuMeter client(getpid(), CpuScope::kProcess);
    const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
    for (long cycle = 1; cycle <= kCycleWarmUp + arguments.count; ++cycle) {
      LaunchToStop(bridge, {});
      bridge.Send(kill);
      AwaitCycle(bridge, {CompositeBroadcast::kProcessExitedFieldNumber});
      growth.AfterCycle(cycle, kCycleWarmUp);
    }
    Emit(CycleGrowthFigure(arguments.count), SubjectAgainst(kSbApiName), growth.PerCycle(), Cores(client, debugger));
  }
}

// One round trip of a request to the bridge: sent, then every notification passed until its answer.
double BridgeRoundTrip(BridgeConnection& bridge, const std::string& message) {
  const Stopwatch elapsed;
  bridge.SendFrame(message);
  while (IsNotification(bridge.Receive())) {
  }
  return elapsed.Microseconds();
}

double EchoRoundTrip(FrameSocket& echo, const std::string& message) {
  const Stopwatch elapsed;
  echo.Write(message);
  if (!echo.Read()) {
    Fail("the echo peer closed the connection");
  }
  return elapsed.Microseconds();
}

// The median round trip of one request, called `calls` times one after the other.
double MedianRoundTrip(BridgeConnection& bridge, const CompositeRequest& request, long calls) {
  const std::string message = request.SerializeAsString();
  std::vector<double> times;
  times.reserve(static_cast<size_t>(calls));
  for (long call = 0; call < calls; ++call) {
    times.push_back(BridgeRoundTrip(bridge, message));
  }
  return Median(times);
}

struct RoundTripMedians {
  double bridge;
  double echo;
};

// The bridge and the echo peer take turns call by call, so that the machine's state at any moment
// (a core waking from sleep, another program's load) strikes both alike: on a virtual machine the
// echo alone measured a few seconds apart can differ by a factor of five.
RoundTripMedians AlternateRoundTrips(BridgeConnection& bridge, FrameSocket& echo, const CompositeRequest& request,
                                     long calls) {
  const std::string message = request.SerializeAsString();
  std::vector<double> bridge_times;
  std::vector<double> echo_times;
  bridge_times.reserve(static_cast<size_t>(calls));
  echo_times.reserve(static_cast<size_t>(calls));
  for (long call = 0; call < calls; ++call) {
    bridge_times.push_back(BridgeRoundTrip(bridge, message));
    echo_times.push_back(EchoRoundTrip(echo, message));
  }
  return {Median(bridge_times), Median(echo_times)};
}

void MeasureRoundTrips(const Arguments& arguments) {
  CompositeRequest plain;
  plain.mutable_values_filtering_policy()->set_filter_enabled(1);
  CompositeRequest threads;
  threads.mutable_get_threads();
  for (int run = 0; run < arguments.runs; ++run) {
    BridgeConnection bridge(arguments.tarnwick);
    Prepare(bridge, arguments);
    LaunchToStop(bridge, {});
    LoopbackListener listener;
    const EchoPeer peer(listener.Port());
    FrameSocket echo(listener.Accept(10'000));
    const CpuMeter client(getpid(), CpuScope::kTree);
    const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
    const RoundTripMedians plain_times = AlternateRoundTrips(bridge, echo, plain, arguments.count);
    const std::string plain_cores =
        DescribeCores({{"client (1 thread) and echo peer", &client}, {"bridge (Tarnwick + lldb-server + debuggee)", &debugger}});
    const CpuMeter client_threads(getpid(), CpuScope::kProcess);
    const CpuMeter debugger_threads(bridge.Pid(), CpuScope::kTree);
    const double threads_time = MedianRoundTrip(bridge, threads, arguments.count);
    EmitAgainst(kPlainRoundTripFigure, {kEchoName}, plain_times.bridge, plain_cores);
    Emit(kPlainRoundTripFigure, Reference(kEchoName), plain_times.echo, plain_cores);
    EmitAgainst(kThreadsRoundTripFigure, {kThreadsCallName}, threads_time, Cores(client_threads, debugger_threads));
  }
}

// Stopped just before the debuggee writes; times the rest of the run up to the last byte.
double MeasureBridgeOutput(const Arguments& arguments, std::string& cores) {
  BridgeConnection bridge(arguments.tarnwick);
  Prepare(bridge, arguments);
  LaunchToStop(bridge, {"output", std::to_string(arguments.count)});
  CompositeRequest resume;
  resume.mutable_continue_();
  const CpuMeter client(getpid(), CpuScope::kProcess);
  const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
  const Stopwatch elapsed;
  bridge.Send(resume);
  long received = 0;
  while (received < arguments.count) {
    const CompositeResponse response = bridge.Receive();
    if (Carries(response, CompositeBroadcast::kTargetProcessOutputFieldNumber)) {
      received += static_cast<long>(response.composite_broadcast().target_process_output().text().size());
    }
  }
  const double milliseconds = elapsed.Milliseconds();
  cores = Cores(client, debugger);
  return milliseconds;
}

// The debuggee started without a debugger, its output read from a pipe until it closes.
double MeasurePipeOutput(const Arguments& arguments, std::string& cores) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    Fail("pipe failed");
  }
  const CpuMeter client(getpid(), CpuScope::kTree);
  const Stopwatch elapsed;
  ChildProcess::Options options;
  options.argv = {arguments.debuggee, "output", std::to_string(arguments.count)};
  options.stdout_fd = pipe_ends[1];
  ChildProcess debuggee(options);
  close(pipe_ends[1]);
  std::vector<char> buffer(256 * 1024);
  long received = 0;
  while (const ssize_t length = read(pipe_ends[0], buffer.data(), buffer.size())) {
    if (length < 0) {
      Fail("pipe read failed");
    }
    received += length;
  }
  const double milliseconds = elapsed.Milliseconds();
  cores = DescribeCores({{"reader and debuggee", &client}});
  close(pipe_ends[0]);
  if (received != arguments.count) {
    Fail("the debuggee wrote " + std::to_string(received) + " bytes");
  }
  return milliseconds;
}

void MeasureOutput(const Arguments& arguments) {
  const Figure figure = OutputFigure(arguments.count);
  for (int run = 0; run < arguments.runs; ++run) {
    std::string cores;
    const double bridge_time = MeasureBridgeOutput(arguments, cores);
    EmitAgainst(figure, {kPipeName, kSbApiName}, bridge_time, cores);
    const double pipe_time = MeasurePipeOutput(arguments, cores);
    Emit(figure, Reference(kPipeName), pipe_time, cores);
  }
}

std::vector<LLDBInstruction> Disassemble(BridgeConnection& bridge, uint64_t start, uint64_t end) {
  CompositeRequest request;
  request.mutable_disassemble()->set_start(start);
  request.mutable_disassemble()->set_end(end);
  const CompositeResponse answer = bridge.Call(request);
  Expect(answer.has_disassemble(), answer.disassemble().common_response(), "disassemble");
  return {answer.disassemble().instructions().begin(), answer.disassemble().instructions().end()};
}

// The value of the debuggee's `code`, where its copied machine code starts.
uint64_t CodeAddress(BridgeConnection& bridge, uint32_t thread) {
  CompositeRequest evaluate;
  evaluate.mutable_evaluate_expression()->set_expression("(unsigned long)code");
  evaluate.mutable_evaluate_expression()->set_thread_id(thread);
  evaluate.mutable_evaluate_expression()->set_frame_index(0);
  const CompositeResponse result = bridge.Call(evaluate);
  Expect(result.evaluate_expression().has_result(), result.evaluate_expression().common_response(), "evaluate");
  CompositeRequest data;
  data.mutable_get_value_data()->set_id(result.evaluate_expression().result().id());
  data.mutable_get_value_data()->set_max_description_length(0);
  const CompositeResponse text = bridge.Call(data);
  Expect(text.has_get_value_data(), text.get_value_data().common_response(), "get_value_data");
  return std::stoull(text.get_value_data().value().value(), nullptr, 0);
}

struct PivotInstruction {
  uint64_t address;
  uint32_t size;
};

// The first byte inside one of the instructions after the first that decodes to an
// instruction of its own: starts far below step over it.
PivotInstruction InsideAnInstruction(BridgeConnection& bridge, const std::vector<LLDBInstruction>& listing) {
  for (size_t index = 1; index < listing.size(); ++index) {
    const uint64_t start = listing[index].addr();
    for (uint64_t address = start + 1; address < start + listing[index].opcodes().size(); ++address) {
      const std::vector<LLDBInstruction> decoded = Disassemble(bridge, address, address + 1);
      if (!decoded.empty()) {
        return {address, static_cast<uint32_t>(decoded.front().opcodes().size())};
      }
    }
  }
  Fail("no instruction inside another");
}

// The time of one search over `bytes` up to the pivot, whose answer must be valid.
double TimePivotSearch(BridgeConnection& bridge, PivotInstruction pivot, long bytes) {
  CompositeRequest request;
  DisassembleUntilPivot_Req* search = request.mutable_disassemble_until_pivot();
  search->set_start(pivot.address + pivot.size - static_cast<uint64_t>(bytes));
  search->set_pivot_addr(pivot.address);
  search->set_pivot_instr_size(pivot.size);
  const Stopwatch elapsed;
  const CompositeResponse answer = bridge.Call(request);
  const double milliseconds = elapsed.Milliseconds();
  Expect(answer.has_disassemble(), answer.disassemble().common_response(), "disassemble_until_pivot");
  return milliseconds;
}

// Searches back over `count` bytes of copied code from two pivots near its top: the sixth
// instruction decoded there, given a size one byte too long, and a byte inside an instruction.
void MeasurePivotSearches(const Arguments& arguments) {
  for (int run = 0; run < arguments.runs; ++run) {
    BridgeConnection bridge(arguments.tarnwick);
    Prepare(bridge, arguments);
    const uint32_t thread = LaunchToStop(bridge, {"code", std::to_string(arguments.count)}).thread().id();
    const uint64_t top = CodeAddress(bridge, thread) + static_cast<uint64_t>(arguments.count);
    const std::vector<LLDBInstruction> listing = Disassemble(bridge, top, top + 64);
    if (listing.size() < 6) {
      Fail("too few instructions at the top of the copied code");
    }
    const PivotInstruction unmatched{listing[5].addr(), static_cast<uint32_t>(listing[5].opcodes().size() + 1)};
    const PivotInstruction inside = InsideAnInstruction(bridge, listing);
    for (const auto& [pivot, kind] : {std::pair(unmatched, kUnmatchedPivot), std::pair(inside, kInsidePivot)}) {
      const CpuMeter client(getpid(), CpuScope::kProcess);
      const CpuMeter debugger(bridge.Pid(), CpuScope::kTree);
      const double milliseconds = TimePivotSearch(bridge, pivot, arguments.count);
      EmitAgainst(PivotSearchFigure(arguments.count, kind), {kDisassemblyName}, milliseconds, Cores(client, debugger));
    }
  }
}

int Main(int argc, char** argv) {
  const std::map<std::string, void (*)(const Arguments&)> scenarios = {{"launch", MeasureLaunch},
                                                                       {"steps", MeasureSteps},
                                                                       {"roundtrip", MeasureRoundTrips},
                                                                       {"output", MeasureOutput},
                                                                       {"pivot", MeasurePivotSearches},
                                                                       {"cycles", MeasureCycles}};
  const ScenarioLine line = ParseScenarioLine(
      argc, argv, 4, scenarios, "launch|steps|roundtrip|output|pivot|cycles TARNWICK DEBUGGEE FILE LINE [COUNT] RUNS");
  // Tarnwick runs in a directory of its own: it gets the debuggee by its absolute path.
  const Arguments arguments{line.operands[0], std::filesystem::absolute(line.operands[1]).string(), line.operands[2],
                            std::atoi(line.operands[3].c_str()), line.count, line.runs};
  scenarios.at(line.scenario)(arguments);
  return 0;
}

}  // namespace

}  // namespace tarnwick_bench

int main(int argc, char** argv) { return tarnwick_bench::RunMain(tarnwick_bench::Main, argc, argv); }
