// Writes the fuzzer's seed clips: a few small valid files in the shapes the loader handles,
// from which the fuzzer mutates its way to the broken ones.

#include "wavbuilder.h"

#include <cstdio>
#include <filesystem>

using namespace testwav;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const auto seed = [&](const char *name, const Bytes &bytes) { writeFile((dir / name).string(), bytes); };

    seed("canonical-8bit.wav", canonical(pcm(1, 8000, 8), ramp(16)));
    seed("stereo16-fmt18-list.wav",
         WavBuilder().chunk("LIST", {'I', 'N', 'F'}).fmt(pcm(2, 44100, 16), 0).data(ramp(32)).build());
    seed("ragged-24bit.wav", canonical(pcm(1, 48000, 24), ramp(7)));
    seed("float-data-longer-than-file.wav", WavBuilder().fmt(pcm(1, 22050, 32, 3)).data(ramp(12), 400).build());
    seed("data-before-fmt.wav", WavBuilder().data(ramp(4)).fmt(pcm(1, 8000, 16)).data(ramp(8)).build());

    // Extensible, 24 valid bits in 32-bit stereo frames: valid bits, channel mask, the PCM sub-format.
    Bytes extensible = formatBytes(pcm(2, 48000, 32, 0xFFFE), 22);
    put16(extensible, 24);
    put32(extensible, 0x3);
    extensible.insert(extensible.end(),
                      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    seed("extensible-24in32.wav", WavBuilder().chunk("fmt ", extensible).data(ramp(16)).build());
    return 0;
}
