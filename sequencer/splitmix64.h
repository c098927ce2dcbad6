#pragma once

#include <cstdint>

// SplitMix64 (Steele, Lea and Flood, 2014): a 64-bit state stepped by a fixed odd constant and
// mixed on the way out. Small, fast and fully specified, so a voice's seed gives the same draws on
// every machine and in every later version; nothing here may change once seeds have been saved.
class SplitMix64
{
public:
    explicit constexpr SplitMix64(uint64_t seed) : m_state(seed) {}

    constexpr uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    uint64_t m_state;
};
