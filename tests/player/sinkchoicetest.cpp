// Which sink plays, and why, for every combination of what the user set and whether a PipeWire
// daemon answers; and that the daemon is asked only when the answer matters.

#include "sinkchoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Kind = SinkChoice::Kind;
using Reason = SinkChoice::Reason;

struct Row {
    const char *name;
    std::optional<std::string> sinkAsked;
    std::optional<std::string> pulseServer;
    bool daemonAnswers;
    Kind kind;
    Reason reason;
    bool asksDaemon;
    std::string ignoredAsk;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class SinkChoiceTest : public ::testing::TestWithParam<Row>
{};

TEST_P(SinkChoiceTest, KindAndReasonFollowTheEnvironmentAndTheDaemon)
{
    const Row &row = GetParam();
    int asked = 0;
    const SinkChoice choice = SinkChoice::choose({row.sinkAsked, row.pulseServer}, [&] {
        ++asked;
        return row.daemonAnswers;
    });
    EXPECT_EQ(choice.kind, row.kind);
    EXPECT_EQ(choice.reason, row.reason);
    EXPECT_EQ(choice.ignoredAsk, row.ignoredAsk);
    // The probe may wait: never when nothing depends on it, and never twice.
    EXPECT_EQ(asked, row.asksDaemon ? 1 : 0);
}

const std::string Server = "unix:/run/user/1000/pulse/native";

INSTANTIATE_TEST_SUITE_P(
    Rows, SinkChoiceTest,
    ::testing::Values(
        Row{"NothingSetDaemonAnswers", {}, {}, true, Kind::PipeWire, Reason::DaemonAnswers, true, ""},
        Row{"NothingSetNoDaemon", {}, {}, false, Kind::PulseAudio, Reason::NoDaemon, true, ""},
        Row{"EmptyValuesAreUnset", "", "", true, Kind::PipeWire, Reason::DaemonAnswers, true, ""},
        Row{"PulseServerChoosesPulseAudio", {}, Server, true, Kind::PulseAudio, Reason::PulseServerSet, false, ""},
        Row{"PulseServerWithoutDaemon", {}, Server, false, Kind::PulseAudio, Reason::PulseServerSet, false, ""},
        Row{"AskedPipeWireDaemonAnswers", "pipewire", {}, true, Kind::PipeWire, Reason::AskedFor, true, ""},
        Row{"AskedPipeWireNoDaemon", "pipewire", {}, false, Kind::PulseAudio, Reason::AskedButNoDaemon, true, ""},
        // What the user names outright wins over a server address that may be PipeWire's service.
        Row{"AskedPipeWireOverPulseServer", "pipewire", Server, true, Kind::PipeWire, Reason::AskedFor, true, ""},
        Row{"AskedPulseDaemonAnswers", "pulse", {}, true, Kind::PulseAudio, Reason::AskedFor, false, ""},
        Row{"AskedPulseWithPulseServer", "pulse", Server, false, Kind::PulseAudio, Reason::AskedFor, false, ""},
        // A name that is no sink is passed over, and said to be.
        Row{"UnknownAskDaemonAnswers", "alsa", {}, true, Kind::PipeWire, Reason::DaemonAnswers, true, "alsa"},
        Row{"UnknownAskNoDaemon", "PipeWire", {}, false, Kind::PulseAudio, Reason::NoDaemon, true, "PipeWire"},
        Row{"UnknownAskPulseServer", "pulseaudio", Server, true, Kind::PulseAudio, Reason::PulseServerSet, false,
            "pulseaudio"}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
