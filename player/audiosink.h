#pragma once

#include "clip.h"

#include <cstdint>
#include <functional>
#include <string>

enum class SinkResult {
    Ok,
    NoServer,  // no sound server, it went away, or it does not answer
    NoSink,    // the server answers but has no output of the name asked for (or none at all)
    BadFormat, // a format the sink or the server refuses
    Error,     // the server refused the samples, or no memory for them
    // Called on the sink's own thread (from inside a notice): a mistake of the caller, which
    // says nothing of the sink or its server.
    WrongThread,
};

// Who is playing, as the sound server shows it in its mixers: the application's name, its id
// (the desktop entry's name) and the icon it is shown with. Empty fields are not told.
struct SinkIdentity {
    std::string applicationName;
    std::string applicationId;
    std::string iconName;
};

// Where clips are heard: the sound server's default output. A fake stands in for it in tests.
//
// Threads: play and stop come from one thread, the owner's. A clip's ended notice comes on
// the sink's own thread, never inside play's caller on the owner's thread (a fake may differ);
// it must do next to nothing (post a queued call) and never call the sink. No call waits on
// the server longer than a few seconds; a server that let a wait pass makes later plays fail
// at once until it answers again.
class AudioSink
{
public:
    // Called once for each clip that play took: its last sample was heard, it was stopped, or
    // the sink lost the server.
    using Ended = std::function<void()>;

    virtual ~AudioSink() = default;

    // Plays the window of the clip once, after silencing any clip still in play or queued. The window is
    // cut to the clip's samples, so nothing outside them is read; the sink keeps the samples
    // alive until the clip has ended. Ok when the clip plays: its ended notice follows, and
    // may come before play returns. Anything else: nothing sounds and no notice comes.
    virtual SinkResult play(const Clip &clip, PlayWindow window, Ended ended) = 0;
    // Queues a clip to follow the clips already taken (the one in play and any queued before it)
    // without a gap: it starts at the sample after their last one, after pauseMs of silence
    // written into the same stream, so back-to-back clips sound as one stream would play them.
    // Pauses are rounded to frames with the remainder carried to the next, so they do not drift.
    // Each queued clip has its own ended notice, in order. When nothing plays (the last clip has
    // ended already), the clip plays as play would, after the pause. A clip of another stream
    // format than the one before it cannot share its stream: it starts once that one has ended,
    // in a stream of its own. Results as play's; a clip not taken leaves the others as they are.
    virtual SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) = 0;
    // Silences the clip in play and every queued clip at once; their ended notices have all been
    // called by the time stop returns, also when the server does not answer. Harmless when
    // nothing plays.
    virtual void stop() = 0;

    // How many times a stream of this sink ran dry while a clip still had samples to give (the
    // server played silence in their place), since the sink was made. Told apart from a gap a
    // listener or a recorder heard, so that a broken clip is blamed on the right party.
    virtual uint64_t underflows() const { return 0; }
    // The sample rate the sink plays without converting, so that whoever converts a clip anyway
    // (for its pitch) can make it that rate in the same pass; 0 when every rate is alike to it.
    virtual uint32_t preferredRate() const { return 0; }

    // A short word for a result, as tools print it: "bad-format", "no-server", ...
    static const char *describe(SinkResult result);
};
