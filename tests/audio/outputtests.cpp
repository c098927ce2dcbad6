// The player's side of the output: what playClip, the notice handler, closeOutput and resetOutput
// hand to the output and what they leave behind, against a fake output (no sound server).

#include "fakeoutput.h"
#include "clipplayer.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Ops = std::vector<std::string>;

// Each test gets a fresh FakeOutput and a ClipPlayer built on it; the members are constructed in
// declaration order, so output already exists when m is handed it.
class OutputTest : public ::testing::Test
{
protected:
    // A loaded clip of `frames` frames of 16-bit stereo (4 bytes a frame), window 0..frames.
    void load(size_t frames)
    {
        testwav::Format f;
        f.channels = 2;
        // ramp(frames * 4) gives the bytes for exactly `frames` stereo 16-bit frames, so load(10)
        // yields a 40-byte block.
        m.loadClip(RiffReader(std::make_unique<MemorySource>(testwav::canonical(f, testwav::ramp(frames * 4)))));
        m.setPlayWindow(0, m.clipFrames());
        // Clears what loading recorded, so each test's ops() shows only the calls made from
        // playClip onward.
        output.clearCalls();
    }

    FakeOutput output;
    ClipPlayer m{output};
};

TEST_F(OutputTest, WholeClipIsOneBufferOverTheWholeBlock)
{
    load(10);
    m.playClip();

    EXPECT_EQ(output.ops(), (Ops{"open", "prepare", "write"}));
    EXPECT_EQ(output.lastDevice, DefaultDevice) << "-1 is widened with its sign";
    EXPECT_EQ(output.lastFormat.blockAlign, 4);
    EXPECT_EQ(output.lastData, m.clipBlock().data());
    // Ten frames at a block align of 4 give 10 × 4 = 40 bytes, the whole block in one write.
    EXPECT_EQ(output.lastLength, 40u);
    EXPECT_EQ(m.outputBuffer().loops, 0u);
    EXPECT_EQ(m.lastOutputResult(), OutputResult::Ok);
}

// from and to are in frames as given to setPlayWindow; offset and length are the expected buffer
// start and size in bytes.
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
    m.setPlayWindow(w.from, w.to);
    m.playClip();

    ASSERT_EQ(output.writes, 1);
    EXPECT_EQ(output.lastData, m.clipBlock().data() + w.offset);
    EXPECT_EQ(output.lastLength, w.length);
}

// Frames 2 to 5 give offset 2 × 4 = 8 and length 3 × 4 = 12. An end of 100 is cut to the block's
// 40 bytes, giving 40 − 8 = 32. A start of 20 lands at the block's end with nothing to play. An
// end before the start gives length 0. A start of −3 counts from byte 0, giving 2 × 4 = 8.
INSTANTIATE_TEST_SUITE_P(Windows, PlayWindowTest,
                         ::testing::Values(Window{"Frames2To5", 2, 5, 8, 12},
                                           Window{"EndPastTheBlock", 2, 100, 8, 32},
                                           Window{"StartPastTheBlock", 20, 30, 40, 0},
                                           Window{"EndBeforeStart", 5, 2, 20, 0},
                                           Window{"NegativeStart", -3, 2, 0, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OutputTest, SuccessfulWriteSetsPlaying)
{
    load(10);
    m.playClip();
    EXPECT_TRUE(m.isPlaying());
    EXPECT_TRUE(m.clipBlock().isAllocated()) << "the buffer belongs to the output until the close";
}

TEST_F(OutputTest, OnlyTheDoneNoticeClearsPlaying)
{
    load(10);
    m.playClip();
    for (OutputNotice notice : {OutputNotice::Opened, OutputNotice::Closed}) {
        // The handler is static and reaches the player through its last argument, the same pointer
        // the output would pass back.
        ClipPlayer::handleOutputNotice(1, notice, &m);
        EXPECT_TRUE(m.isPlaying()) << "notice " << static_cast<int>(notice);
    }
    // finish() makes the fake complete the buffer, which sends the done notice.
    output.finish();
    EXPECT_FALSE(m.isPlaying());
}

TEST_F(OutputTest, RefusedOpenReleasesTheBlockAndWritesNothing)
{
    load(10);
    output.openResult = OutputResult::BadFormat;
    m.playClip();

    // A refused open stops playClip before prepare or write.
    EXPECT_EQ(output.ops(), (Ops{"open"}));
    EXPECT_FALSE(m.clipBlock().isAllocated());
    EXPECT_FALSE(m.isPlaying());
    EXPECT_EQ(m.lastOutputResult(), OutputResult::BadFormat);

    // The released block is not released again by the next load (the sanitizers watch this).
    output.openResult = OutputResult::Ok;
    // The next load must not release the block again after the failed play released it.
    load(3);
    EXPECT_EQ(m.clipFrames(), 3);
    EXPECT_TRUE(m.clipBlock().isAllocated());
}

TEST_F(OutputTest, RefusedWriteReleasesTheBlockAndLeavesPlayingFalse)
{
    load(10);
    output.writeResult = OutputResult::NoMemory;
    m.playClip();

    EXPECT_EQ(output.ops(), (Ops{"open", "prepare", "write"}));
    EXPECT_FALSE(m.clipBlock().isAllocated());
    EXPECT_FALSE(m.isPlaying());
    EXPECT_EQ(m.lastOutputResult(), OutputResult::NoMemory);
}

TEST_F(OutputTest, DoneBeforeWriteReturnsStillEndsAtZero)
{
    // A zero-frame clip, with the done notice delivered inside write, checks that playing ends
    // false even though the notice comes before the write returns.
    load(0);
    output.doneDuringWrite = true;
    m.playClip();
    EXPECT_EQ(output.dones, 1);
    EXPECT_FALSE(m.isPlaying()) << "the poll would never see the end";
}

TEST_F(OutputTest, CloseOutputResetsUnpreparesAndClosesInThatOrder)
{
    load(10);
    m.playClip();
    // Only the calls made by closeOutput are compared.
    output.clearCalls();
    m.closeOutput();
    EXPECT_EQ(output.ops(), (Ops{"reset", "unprepare", "close"}));
    EXPECT_EQ(output.dones, 1) << "the reset returned the buffer";
    EXPECT_FALSE(output.isOpen());
}

TEST_F(OutputTest, CloseOutputMakesAllThreeCallsWhenEachFails)
{
    load(10);
    output.openResult = OutputResult::NoDevice;
    m.playClip();
    output.clearCalls();
    // The three calls are expected in full even though each one fails.
    m.closeOutput(); // nothing is open: every call fails
    EXPECT_EQ(output.ops(), (Ops{"reset", "unprepare", "close"}));
}

TEST_F(OutputTest, ResetOutputWithNothingOpenChangesNothing)
{
    m.resetOutput();
    EXPECT_EQ(output.ops(), (Ops{"reset"}));
    EXPECT_FALSE(m.isPlaying());

    load(10);
    m.playClip();
    output.finish();
    m.closeOutput();
    output.clearCalls();
    m.resetOutput(); // after the close
    EXPECT_EQ(output.ops(), (Ops{"reset"}));
    // The count is still 1 because a reset after the close returns no buffer a second time.
    EXPECT_EQ(output.dones, 1);
}

} // namespace
