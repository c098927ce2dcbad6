// libFuzzer target: raw bytes into the clip loader, once from memory and once from a real file (so
// the open and the buffered chunk search are fuzzed too). Whatever the bytes, the play window
// the scheduler takes from a load (frames 0..clip().frames) must lie inside the clip block,
// the block must hold no more than the file, both loads must leave the same clip, and the
// sanitizers must stay quiet.

#include "fakesink.h"
#include "sinkplayer.h"
#include "riffreader.h"
#include "sampleformat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char *what, const SinkPlayer &p)
{
    std::fprintf(stderr, "loader invariant broken: %s (result=%s frames=%d align=%d datasize=%u block=%llu)\n", what,
                 ClipLoader::describe(p.lastLoadResult()), p.clip().frames,
                 static_cast<int16_t>(p.clip().format.blockAlign), p.clip().dataSize,
                 static_cast<unsigned long long>(p.clip().block().size()));
    std::abort();
}

// previousSize: the data size the clip before left, which a failed load carries over.
void checkPlayWindow(const SinkPlayer &p, size_t fileSize, uint32_t previousSize)
{
    // A damaged size must not claim more than the file holds, nor carry over more than there was.
    if (p.clip().dataSize > std::max<uint64_t>(fileSize, previousSize))
        fail("data size larger than the file", p);
    const int64_t align = static_cast<int16_t>(p.clip().format.blockAlign);
    const int64_t window = std::llabs(int64_t{p.clip().frames} * align);
    if (window == 0)
        return;
    if (!p.clip().block().isAllocated())
        fail("frames to play but no block", p);
    if (static_cast<uint64_t>(window) > p.clip().block().size())
        fail("play window reaches past the block", p);
    // Let the address sanitizer confirm that the block really reaches that far.
    volatile uint8_t last = p.clip().block().data()[window - 1];
    (void)last;
    // Past the data lies only the rounding to whole blocks, and that is silence in the clip's format.
    const uint8_t silence = silenceByte(p.clip().format);
    for (uint64_t i = p.clip().dataSize; i < p.clip().block().size(); ++i) {
        if (p.clip().block().data()[i] != silence)
            fail("rounding tail is not silence", p);
    }
}

bool sameClip(const SinkPlayer &a, const SinkPlayer &b)
{
    return a.lastLoadResult() == b.lastLoadResult()
        && std::memcmp(&a.clip().format, &b.clip().format, sizeof(WaveFormat)) == 0 && a.clip().dataSize == b.clip().dataSize
        && a.clip().frames == b.clip().frames && a.clip().block().size() == b.clip().block().size()
        && a.clip().block().isAllocated() == b.clip().block().isAllocated()
        && (!a.clip().block().isAllocated()
            || std::memcmp(a.clip().block().data(), b.clip().block().data(), a.clip().block().size()) == 0);
}

RiffReader readerOver(const uint8_t *data, size_t size)
{
    return RiffReader(std::make_unique<MemorySource>(std::span<const uint8_t>(data, size)));
}

// A clip loaded before each input, so that what a load carries over is not all zeros:
// 3-byte frames make every ragged size round, and cbSize is not the next chunk's ID.
const uint8_t Primer[] = {
    'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',                                     // form
    'f', 'm', 't', ' ', 18, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0xC0, 0x5D, 0, 0, 3, 0, 24, 0, 0x34, 0x12, // fmt
    'd', 'a', 't', 'a', 6, 0, 0, 0, 1, 2, 3, 4, 5, 6,                                         // two frames
};

// The file each input is written to, in memory-backed storage when the machine has it.
class InputFile
{
public:
    InputFile()
    {
        const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm")
                                              ? std::filesystem::path("/dev/shm")
                                              : std::filesystem::temp_directory_path();
        std::string pattern = (dir / "fuzz_loader-XXXXXX").string();
        m_fd = ::mkstemp(pattern.data());
        if (m_fd < 0) {
            std::perror("fuzz_loader: no input file");
            std::abort();
        }
        m_path = pattern;
    }
    ~InputFile()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }

    const std::string &write(const uint8_t *data, size_t size)
    {
        if (::ftruncate(m_fd, 0) != 0 || (size && ::pwrite(m_fd, data, size, 0) != static_cast<ssize_t>(size))) {
            std::perror("fuzz_loader: cannot write the input file");
            std::abort();
        }
        return m_path;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

void loadPrimer(SinkPlayer &player)
{
    player.loadClip(readerOver(Primer, sizeof Primer));
    if (player.clip().frames != 2)
        fail("the primer clip did not load", player);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static InputFile file;
    FakeSink output; // never asked to play
    SinkPlayer fromMemory(output);
    SinkPlayer fromFile(output);
    loadPrimer(fromMemory);
    loadPrimer(fromFile);
    const uint32_t primerSize = fromMemory.clip().dataSize;

    fromMemory.loadClip(readerOver(data, size));
    checkPlayWindow(fromMemory, size, primerSize);
    fromFile.loadClip(file.write(data, size));
    checkPlayWindow(fromFile, size, primerSize);
    if (!sameClip(fromMemory, fromFile))
        fail("the file and the same bytes in memory load differently", fromFile);

    // A missing clip after it plays the same length in silence: still inside the block.
    const uint32_t loadedSize = fromMemory.clip().dataSize;
    fromMemory.loadClip(RiffReader());
    checkPlayWindow(fromMemory, size, loadedSize);
    return 0;
}
