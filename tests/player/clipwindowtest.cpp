// What a sink is handed of a clip: the bytes of a play window, cut to the clip's samples.

#include "cliploader.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks that a clip's bytes for a frame window are a span of its own block: start and end frames
// are clamped into the clip's frames and multiplied by the block alignment. Each case gives a
// window and the expected byte offset and length.
struct Window {
    const char *name;
    int32_t from, to;
    size_t offset;
    size_t length;
};

void PrintTo(const Window &w, std::ostream *os)
{
    *os << w.name;
}

class PlayWindowTest : public ::testing::TestWithParam<Window>
{};

TEST_P(PlayWindowTest, BytesAreTheWindowCutToTheSamples)
{
    testwav::Format f; // 16-bit
    f.channels = 2;    // 4 bytes a frame
    const Clip clip =
        ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testwav::canonical(f, testwav::ramp(40)))), Clip{})
            .clip;
    ASSERT_EQ(clip.frames, 10);
    const Window w = GetParam();
    const std::span<const uint8_t> bytes = clip.bytes({w.from, w.to});
    // Pointer equality shows the span points into the block rather than at a copy.
    EXPECT_EQ(bytes.data(), clip.block().data() + w.offset);
    EXPECT_EQ(bytes.size(), w.length);
}

// With 10 frames of 4 bytes, frames 2 to 100 clamp to 2 to 10: offset 8, length 32. A start of -3
// becomes 0, giving 8 bytes.
INSTANTIATE_TEST_SUITE_P(Windows, PlayWindowTest,
                         ::testing::Values(Window{"WholeClip", 0, 10, 0, 40}, Window{"Frames2To5", 2, 5, 8, 12},
                                           Window{"EndPastTheSamples", 2, 100, 8, 32},
                                           Window{"StartPastTheSamples", 20, 30, 40, 0},
                                           Window{"EndBeforeStart", 5, 2, 20, 0},
                                           Window{"NegativeStart", -3, 2, 0, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PlayWindow, AClipWithoutSamplesGivesNoBytes)
{
    Clip clip;
    clip.frames = 5;
    clip.format.blockAlign = 4;
    // Without a block, the window yields nothing, even though frames and alignment are set.
    EXPECT_TRUE(clip.bytes(clip.whole()).empty());
}

} // namespace
