#pragma once

#include <string>

#include "common/Samples.h"

// The figures of the Tarnwick suite and the references they are measured against, named once
// for the three programs that measure them.
namespace tarnwick_bench {

inline const Figure kLaunchFigure{"launch to first breakpoint stop", "ms", false};
inline const Figure kStepFigure{"step-over cycles (answer, running, stopped) per second", "steps/s", true};
inline const Figure kPlainRoundTripFigure{"round trip of a request not touching LLDB (median)", "us", false};
inline const Figure kThreadsRoundTripFigure{"get_threads round trip while stopped (median)", "us", false};

// Resident memory gained per cycle of launching the debuggee to its first breakpoint stop and
// killing it, over many cycles in one debugger; the first kCycleWarmUp cycles are not counted.
inline Figure CycleGrowthFigure(long cycles) {
  return {"resident memory growth per launch/kill cycle over " + std::to_string(cycles) + " cycles", "KiB/cycle",
          false};
}
inline constexpr long kCycleWarmUp = 10;

inline Figure OutputFigure(long bytes) {
  return {"time to the last output notification for " + std::to_string(bytes / 1000000) + " MB of debuggee output",
          "ms", false};
}

// A search backwards from a pivot instruction over a range of copied machine code, for a pivot
// described by `pivot`.
inline Figure PivotSearchFigure(long bytes, const std::string& pivot) {
  return {"disassembly back to a pivot over " + std::to_string(bytes >> 20) + " MiB of code, " + pivot, "ms", false};
}

inline const std::string kUnmatchedPivot = "with a pivot size that no decoding matches";
inline const std::string kInsidePivot = "with a pivot inside an instruction";

inline const std::string kSbApiName = "SB API direct";
inline const std::string kDapName = "lldb-vscode-16 over DAP";
inline const std::string kEchoName = "raw TCP echo of the same frame";
inline const std::string kThreadsCallName = "SB API direct (the same thread queries, in-process)";
inline const std::string kPipeName = "debuggee writing to a pipe read directly";
inline const std::string kDisassemblyName = "SB API direct: one disassembly of the same range";

inline Side SubjectAgainst(const std::string& reference) { return {"subject", reference}; }
inline Side Reference(const std::string& reference) { return {"reference", reference}; }

}  // namespace tarnwick_bench
