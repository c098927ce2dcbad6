#pragma once

#include "clipblock.h"
#include "waveformat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// The frames of a clip to play: from the first up to, not including, the second.
struct PlayWindow {
    int32_t fromFrame = 0;
    int32_t toFrame = 0;
};

// One loaded clip, a value: its format and its samples, which are never changed once loaded,
// so whoever plays or writes it shares them and keeps them alive as long as it needs them.
struct Clip {
    // As the file's 'fmt ' chunk holds it; an extensible file whose sub-format is PCM or IEEE
    // float carries that plain tag, any other sub-format keeps Extensible.
    WaveFormat format{};
    // The extension read with that record, when the file had one.
    std::optional<WaveFormatExtension> extension;
    // The speaker of each channel, one bit each, from the extension; 0: by channel count.
    uint32_t channelMask = 0;
    // The data size the load took, cut to the file.
    uint32_t dataSize = 0;
    // Frames in dataSize, half to even, the alignment taken as signed 16-bit; 0 for no alignment.
    int32_t frames = 0;
    // The samples, whole blocks and never shorter than frames × alignment; null: none at all.
    std::shared_ptr<const ClipBlock> samples;

    const ClipBlock &block() const;
    // The bytes of a window, the alignment taken as signed 16-bit, cut to the samples at both
    // ends, so that nothing outside them is ever read.
    std::span<const uint8_t> bytes(PlayWindow window) const;
    // The whole clip.
    PlayWindow whole() const { return {0, frames}; }
};
