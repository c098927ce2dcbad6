/*
 * Hands out a clip's sample block, or a shared empty one when it has none, and turns a play window
 * into byte offsets clamped to that block.
 */
#include "clip.h"

#include <algorithm>

const ClipBlock &Clip::block() const
{
    static const ClipBlock none;
    return samples ? *samples : none;
}

std::span<const uint8_t> Clip::bytes(PlayWindow window) const
{
    const ClipBlock &b = block();
    if (!b.isAllocated())
        return {};
    const int64_t align = static_cast<int16_t>(format.blockAlign);
    const auto size = static_cast<int64_t>(b.size());
    // Example: alignment 4, window 10..20, block 60 bytes: start is 40, the end of 80 is cut to
    // 60, so 20 bytes.
    const int64_t start = std::clamp<int64_t>(int64_t{window.fromFrame} * align, 0, size);
    const int64_t end = std::clamp<int64_t>(int64_t{window.toFrame} * align, start, size);
    return {b.data() + start, static_cast<size_t>(end - start)};
}
