#include "audiooutput.h"

const char *AudioOutput::describe(uint32_t result)
{
    switch (result) {
    case OutputResult::NoError: return "ok";
    case OutputResult::BadDeviceId: return "bad-device";
    case OutputResult::InvalidHandle: return "invalid-handle";
    case OutputResult::NoDriver: return "no-device";
    case OutputResult::NoMemory: return "no-memory";
    case OutputResult::BadFormat: return "bad-format";
    case OutputResult::StillPlaying: return "still-playing";
    case OutputResult::Unprepared: return "unprepared";
    default: return "error";
    }
}
