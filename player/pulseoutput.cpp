/*
 * Every call answers without reaching a server: open reports NoDriver without writing a handle, so
 * any handle given to the other calls is not one of this output's, and each of them reports
 * InvalidHandle.
 */
#include "pulseoutput.h"

// Placeholder until the sound-server output lands: every open is refused as if no server ran.
struct PulseOutput::Private {};

PulseOutput::PulseOutput() = default;
PulseOutput::~PulseOutput() = default;

uint32_t PulseOutput::open(OutputHandle *, uint32_t, const WaveFormat &, OutputCallback, uintptr_t, uint32_t)
{
    return OutputResult::NoDriver;
}
// These calls never look at the header or its size, and no buffer is ever played or returned
// through the callback.
uint32_t PulseOutput::prepare(OutputHandle, BufferHeader *, uint32_t) { return OutputResult::InvalidHandle; }
uint32_t PulseOutput::write(OutputHandle, BufferHeader *, uint32_t) { return OutputResult::InvalidHandle; }
uint32_t PulseOutput::reset(OutputHandle) { return OutputResult::InvalidHandle; }
uint32_t PulseOutput::unprepare(OutputHandle, BufferHeader *, uint32_t) { return OutputResult::InvalidHandle; }
uint32_t PulseOutput::close(OutputHandle) { return OutputResult::InvalidHandle; }
