// libFuzzer target: raw bytes through the reader's byte source into loadClip. Whatever the
// bytes, the play window the scheduler takes from a load (frames 0..clipFrames()) must lie
// inside the clip block, and the sanitizers must stay quiet.

#include "fakeoutput.h"
#include "clipplayer.h"
#include "riffreader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, const ClipPlayer &p)
{
    std::fprintf(stderr, "loader invariant broken: %s (frames=%d align=%d datasize=%u block=%llu)\n", what,
                 p.clipFrames(), static_cast<int16_t>(p.clipFormat().blockAlign), p.dataSize(),
                 static_cast<unsigned long long>(p.clipBlock().size()));
    std::abort();
}

void checkPlayWindow(const ClipPlayer &p)
{
    const int64_t align = static_cast<int16_t>(p.clipFormat().blockAlign);
    const int64_t window = std::llabs(int64_t{p.clipFrames()} * align);
    if (window == 0)
        return;
    if (!p.clipBlock().isAllocated())
        fail("frames to play but no block", p);
    if (static_cast<uint64_t>(window) > p.clipBlock().size())
        fail("play window reaches past the block", p);
    // Let the address sanitizer confirm that the block really reaches that far.
    volatile uint8_t last = p.clipBlock().data()[window - 1];
    (void)last;
    // Past the declared data lies only the rounding to whole blocks, and that is silence.
    for (uint64_t i = p.dataSize(); i < p.clipBlock().size(); ++i) {
        if (p.clipBlock().data()[i] != 0)
            fail("rounding tail is not zero", p);
    }
}

RiffReader readerOver(const uint8_t *data, size_t size)
{
    return RiffReader(std::make_unique<MemorySource>(std::span<const uint8_t>(data, size)));
}

// A clip loaded before each input, so that what a load carries over is not all zeros:
// 3-byte frames make every ragged size round, and cbSize is not the next chunk's ID.
const uint8_t kPrimer[] = {
    'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',                                     // form
    'f', 'm', 't', ' ', 18, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0xC0, 0x5D, 0, 0, 3, 0, 24, 0, 0x34, 0x12, // fmt
    'd', 'a', 't', 'a', 6, 0, 0, 0, 1, 2, 3, 4, 5, 6,                                         // two frames
};

// The data size the load will take, found by the same searches on a reader of its own:
// the data chunk's, or the format chunk's when no data chunk follows it, or the size the
// previous clip left when there is no format chunk.
uint32_t sizeTheLoadTakes(const uint8_t *data, size_t size, uint32_t previous)
{
    RiffReader r = readerOver(data, size);
    ChunkInfo riff{};
    riff.formType = RiffReader::fourcc("WAVE");
    ChunkInfo sub{};
    sub.size = previous;
    sub.id = RiffReader::fourcc("fmt");
    if (!r.descend(riff, nullptr, RiffReader::FindRiff) || !r.descend(sub, &riff, RiffReader::FindChunk))
        return previous;
    uint8_t format[18];
    if (r.read(format, sizeof format) == -1)
        return sub.size;
    r.ascend(sub);
    sub.id = RiffReader::fourcc("data");
    r.descend(sub, &riff, RiffReader::FindChunk);
    return sub.size;
}

// Sizes from here up to 2 GiB get a block of that size, and under the address sanitizer
// every large block costs an eighth of its size in shadow writes, twice: the fuzzer would
// crawl. Their arithmetic is the same as for small sizes; the unit tests load the largest.
constexpr uint32_t kLargestFuzzedSize = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FakeOutput output; // never asked to play
    ClipPlayer player(output);
    player.loadClip(readerOver(kPrimer, sizeof kPrimer));
    if (player.clipFrames() != 2)
        fail("the primer clip did not load", player);
    const uint32_t planned = sizeTheLoadTakes(data, size, player.dataSize());
    if (planned > kLargestFuzzedSize && planned < 0x80000000u)
        return 0;

    player.loadClip(readerOver(data, size));
    checkPlayWindow(player);
    // A missing clip after it plays the same length in silence: still inside the block.
    player.loadClip(RiffReader());
    checkPlayWindow(player);
    return 0;
}
