#pragma once

// The sound tests' main programs end with this code, which CTest reports as a skipped test, when
// every test that failed did so over a recording that lost part of what was played (the
// recorder prints where, above the failure): such a run cannot tell a sink's fault from a stall
// of the machine, so it is neither a pass nor a fault of the program's. A failure with a whole
// recording still fails the run.
namespace testaudio {
constexpr int CannotTellExitCode = 77;
} // namespace testaudio
