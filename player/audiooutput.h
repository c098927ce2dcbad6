#pragma once

#include "waveformat.h"

#include <cstdint>

// The sound output the clip player is written against: open an output for one clip's format,
// write the clip as one buffer, hear about its end through one notice, reset, close. A fake
// stands in for the sound server in tests.
//
// Threads: the calls come from one thread, the caller's. Notices come on the output's own
// thread, never on the caller's and never inside a call, also when the sound server does not
// answer. (FakeOutput has no thread: its notices come on the test's.) A callback does next to
// nothing (an atomic store) and never calls the output. No call waits on the server longer
// than a few seconds.
using OutputHandle = uint32_t;

enum class OutputResult {
    Ok,
    Error,         // a call the output cannot make sense of (no header, no data)
    BadDevice,     // a device id other than DefaultDevice
    InvalidHandle, // no output open under this handle
    NoDevice,      // no sound server, or it went away, or it does not answer
    NoMemory,
    BadFormat,     // a format the output or the server refuses
    StillPlaying,  // the buffer has not had its Done notice yet
    Unprepared,    // a buffer written without being prepared
};

enum class OutputNotice {
    Opened,
    Closed,
    Done, // a written buffer has been played, or returned by a reset
};

// Receives the output's notices on the output's thread; must do next to nothing.
using OutputCallback = void (*)(OutputHandle handle, OutputNotice notice, void *context);

constexpr uint32_t DefaultDevice = 0xFFFFFFFFu; // the device id -1: the server's default output

// The one buffer handed to the output. The caller keeps it, and the bytes it points at,
// alive and unchanged from the write until the close.
struct OutputBuffer {
    uint8_t *data = nullptr;
    uint32_t length = 0; // bytes
    uint32_t flags = 0;  // BufferFlag bits
    uint32_t loops = 0;
};

namespace BufferFlag {
constexpr uint32_t Done = 0x01;
constexpr uint32_t Prepared = 0x02;
constexpr uint32_t Queued = 0x10;
} // namespace BufferFlag

class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // Ok with *handle set, or BadDevice, BadFormat, NoMemory, or NoDevice: no sound server, or
    // one that let a wait pass unanswered; then NoDevice comes at once, without waiting,
    // until the server answers again.
    virtual OutputResult open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                              OutputCallback callback, void *context) = 0;
    virtual OutputResult prepare(OutputHandle handle, OutputBuffer *buffer) = 0;
    // Ok when the output has taken the buffer and starts playing it. The callback then gets
    // Done exactly once for it, on the output's thread: after its last sample has been played,
    // when a reset or close has silenced it, or when the output is lost. It may come before
    // write has returned.
    virtual OutputResult write(OutputHandle handle, OutputBuffer *buffer) = 0;
    // Silences at once. A pending buffer's Done has come, on the output's thread, by the time
    // reset returns, also when the server does not answer.
    virtual OutputResult reset(OutputHandle handle) = 0;
    virtual OutputResult unprepare(OutputHandle handle, OutputBuffer *buffer) = 0;
    // Silences a pending buffer and gives it its Done as reset does. After close returns, the
    // callback is never called again for this handle.
    virtual OutputResult close(OutputHandle handle) = 0;

    // A short word for a result, as tools print it: "bad-format", "no-device", ...
    static const char *describe(OutputResult result);
};
