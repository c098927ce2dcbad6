#pragma once

#include "waveformat.h"

#include <cstdint>

// The wave-output operations the player is written against, with their numbers,
// so that a fake can stand in for the sound server in tests.
using OutputHandle = uint32_t;

// Called on the audio thread; must do next to nothing.
using OutputCallback = void (*)(OutputHandle handle, uint32_t message, uintptr_t instance, uintptr_t param1,
                                uintptr_t param2);

namespace OutputResult {
constexpr uint32_t NoError = 0;
constexpr uint32_t Error = 1;
constexpr uint32_t BadDeviceId = 2;
constexpr uint32_t InvalidHandle = 5;
constexpr uint32_t NoDriver = 6;
constexpr uint32_t NoMemory = 7;
constexpr uint32_t BadFormat = 32;
constexpr uint32_t StillPlaying = 33;
constexpr uint32_t Unprepared = 34;
} // namespace OutputResult

namespace OutputMessage {
constexpr uint32_t Open = 955;
constexpr uint32_t Close = 956;
constexpr uint32_t Done = 957; // a written buffer has been played, or returned by a reset
} // namespace OutputMessage

constexpr uint32_t DefaultDevice = 0xFFFFFFFFu; // the device id -1: the server's default output
constexpr uint32_t CallbackFunction = 0x30000;

// The one buffer handed to the output, in the classic header layout.
struct BufferHeader {
    uint8_t *lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    BufferHeader *lpNext = nullptr;
    uintptr_t reserved = 0;
};

namespace BufferFlag {
constexpr uint32_t Done = 0x01;
constexpr uint32_t Prepared = 0x02;
constexpr uint32_t InQueue = 0x10;
} // namespace BufferFlag

class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // NoError with *handle set, or an error: BadDeviceId, BadFormat, NoDriver (no sound server), NoMemory.
    virtual uint32_t open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                          OutputCallback callback, uintptr_t instance, uint32_t flags) = 0;
    virtual uint32_t prepare(OutputHandle handle, BufferHeader *header, uint32_t headerSize) = 0;
    // NoError when the output has taken the buffer and starts playing it. The callback then
    // gets Done exactly once for it: after its last sample has been played, at once after a
    // reset, or when the output is lost.
    virtual uint32_t write(OutputHandle handle, BufferHeader *header, uint32_t headerSize) = 0;
    // Stops at once and returns a pending buffer as done.
    virtual uint32_t reset(OutputHandle handle) = 0;
    virtual uint32_t unprepare(OutputHandle handle, BufferHeader *header, uint32_t headerSize) = 0;
    // After close returns, the callback is never called again for this handle.
    virtual uint32_t close(OutputHandle handle) = 0;

    // A short word for a result, as tools print it: "bad-format", "no-device", ...
    static const char *describe(uint32_t result);
};
