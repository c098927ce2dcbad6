/*
 * Maps each output result to the short word tools print, one case for each enumerator, returning a
 * string literal that lives for the whole program.
 */
#include "audiooutput.h"

const char *AudioOutput::describe(OutputResult result)
{
    switch (result) {
    case OutputResult::Ok: return "ok";
    case OutputResult::Error: return "error";
    case OutputResult::BadDevice: return "bad-device";
    case OutputResult::InvalidHandle: return "invalid-handle";
    case OutputResult::NoDevice: return "no-device";
    case OutputResult::NoMemory: return "no-memory";
    case OutputResult::BadFormat: return "bad-format";
    case OutputResult::StillPlaying: return "still-playing";
    case OutputResult::Unprepared: return "unprepared";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // as a plain error.
    return "error";
}
