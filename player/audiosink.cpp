/*
 * Names each sink result with the short word tools print; a value outside the listed results falls
 * through to "error".
 */
#include "audiosink.h"

const char *AudioSink::describe(SinkResult result)
{
    switch (result) {
    case SinkResult::Ok: return "ok";
    case SinkResult::NoServer: return "no-server";
    case SinkResult::NoSink: return "no-sink";
    case SinkResult::BadFormat: return "bad-format";
    case SinkResult::Error: return "error";
    case SinkResult::WrongThread: return "wrong-thread";
    }
    return "error";
}
