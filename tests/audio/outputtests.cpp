// The player's side of the output: what PlayClip, WaveOutProc, CloseOutput and ResetOutput hand
// to the output and what they leave behind, against a fake output (no sound server).

#include "fakeoutput.h"
#include "module1.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Ops = std::vector<std::string>;

class OutputTest : public ::testing::Test
{
protected:
    // A loaded clip of `frames` frames of 16-bit stereo (4 bytes a frame), window 0..frames.
    void load(size_t frames)
    {
        testwav::Format f;
        f.channels = 2;
        m.LoadClip(RiffReader(std::make_unique<MemorySource>(testwav::canonical(f, testwav::ramp(frames * 4)))));
        m.PlayFromFrame = 0;
        m.PlayToFrame = m.ClipFrames;
        output.clearCalls();
    }

    FakeOutput output;
    Module1 m{output};
    int pollSwitches = 0;

    void SetUp() override { m.setPollSwitch([this] { ++pollSwitches; }); }
};

TEST_F(OutputTest, WholeClipIsOneBufferOverTheWholeBlock)
{
    load(10);
    m.PlayClip(-1);

    EXPECT_EQ(output.ops(), (Ops{"open", "prepare", "write"}));
    EXPECT_EQ(output.lastDevice, DefaultDevice) << "-1 is widened with its sign";
    EXPECT_EQ(output.lastFormat.nBlockAlign, 4);
    EXPECT_EQ(output.lastData, m.ClipData);
    EXPECT_EQ(output.lastLength, 40u);
    EXPECT_EQ(m.WaveHeader.dwLoops, 0u);
    EXPECT_EQ(m.lastOutputResult(), OutputResult::NoError);
}

struct Window {
    const char *name;
    int32_t from, to;
    size_t offset;
    uint32_t length;
};

class PlayWindowTest : public OutputTest, public ::testing::WithParamInterface<Window>
{};

TEST_P(PlayWindowTest, BufferIsTheWindowCutToTheBlock)
{
    const Window w = GetParam();
    load(10); // 40 bytes
    m.PlayFromFrame = w.from;
    m.PlayToFrame = w.to;
    m.PlayClip(-1);

    ASSERT_EQ(output.writes, 1);
    EXPECT_EQ(output.lastData, m.ClipData + w.offset);
    EXPECT_EQ(output.lastLength, w.length);
}

INSTANTIATE_TEST_SUITE_P(Windows, PlayWindowTest,
                         ::testing::Values(Window{"Frames2To5", 2, 5, 8, 12},
                                           Window{"EndPastTheBlock", 2, 100, 8, 32},
                                           Window{"StartPastTheBlock", 20, 30, 40, 0},
                                           Window{"EndBeforeStart", 5, 2, 20, 0},
                                           Window{"NegativeStart", -3, 2, 0, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OutputTest, SuccessfulWriteSetsPlayingAndSwitchesThePollOn)
{
    load(10);
    m.PlayClip(-1);
    EXPECT_EQ(m.Playing.load(), -1);
    EXPECT_EQ(pollSwitches, 1);
    EXPECT_TRUE(m.ClipBuffer.isAllocated()) << "the buffer belongs to the output until the close";
}

TEST_F(OutputTest, OnlyTheDoneMessageClearsPlaying)
{
    load(10);
    m.PlayClip(-1);
    for (uint32_t message : {OutputMessage::Open, OutputMessage::Close, 0u, 958u}) {
        Module1::WaveOutProc(m.WaveOut, message, reinterpret_cast<uintptr_t>(&m), 0, 0);
        EXPECT_EQ(m.Playing.load(), -1) << "message " << message;
    }
    output.finish();
    EXPECT_EQ(m.Playing.load(), 0);
}

TEST_F(OutputTest, RefusedOpenReleasesTheBlockAndWritesNothing)
{
    load(10);
    output.openResult = OutputResult::BadFormat;
    m.PlayClip(-1);

    EXPECT_EQ(output.ops(), (Ops{"open"}));
    EXPECT_FALSE(m.ClipBuffer.isAllocated());
    EXPECT_EQ(m.Playing.load(), 0);
    EXPECT_EQ(pollSwitches, 1) << "the poll skips the clip at its next tick";
    EXPECT_EQ(m.lastOutputResult(), OutputResult::BadFormat);

    // The released block is not released again by the next load (the sanitizers watch this).
    output.openResult = OutputResult::NoError;
    load(3);
    EXPECT_EQ(m.ClipFrames, 3);
    EXPECT_TRUE(m.ClipBuffer.isAllocated());
}

TEST_F(OutputTest, RefusedWriteReleasesTheBlockAndLeavesPlayingZero)
{
    load(10);
    output.writeResult = OutputResult::NoMemory;
    m.PlayClip(-1);

    EXPECT_EQ(output.ops(), (Ops{"open", "prepare", "write"}));
    EXPECT_FALSE(m.ClipBuffer.isAllocated());
    EXPECT_EQ(m.Playing.load(), 0);
    EXPECT_EQ(pollSwitches, 1);
    EXPECT_EQ(m.lastOutputResult(), OutputResult::NoMemory);
}

TEST_F(OutputTest, DoneBeforeWriteReturnsStillEndsAtZero)
{
    load(0);
    output.doneDuringWrite = true;
    m.PlayClip(-1);
    EXPECT_EQ(output.dones, 1);
    EXPECT_EQ(m.Playing.load(), 0) << "the poll would never see the end";
}

TEST_F(OutputTest, CloseOutputResetsUnpreparesAndClosesInThatOrder)
{
    load(10);
    m.PlayClip(-1);
    output.clearCalls();
    m.CloseOutput();
    EXPECT_EQ(output.ops(), (Ops{"reset", "unprepare", "close"}));
    EXPECT_EQ(output.dones, 1) << "the reset returned the buffer";
    EXPECT_FALSE(output.isOpen());
}

TEST_F(OutputTest, CloseOutputMakesAllThreeCallsWhenEachFails)
{
    load(10);
    output.openResult = OutputResult::NoDriver;
    m.PlayClip(-1);
    output.clearCalls();
    m.CloseOutput(); // nothing is open: every call fails
    EXPECT_EQ(output.ops(), (Ops{"reset", "unprepare", "close"}));
}

TEST_F(OutputTest, ResetOutputWithNothingOpenChangesNothing)
{
    m.ResetOutput();
    EXPECT_EQ(output.ops(), (Ops{"reset"}));
    EXPECT_EQ(m.Playing.load(), 0);
    EXPECT_EQ(pollSwitches, 0);

    load(10);
    m.PlayClip(-1);
    output.finish();
    m.CloseOutput();
    output.clearCalls();
    m.ResetOutput(); // after the close
    EXPECT_EQ(output.ops(), (Ops{"reset"}));
    EXPECT_EQ(output.dones, 1);
}

} // namespace
