#pragma once

#include "clipsource.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

// Loads clips at the pitch drawn for them and the sink's rate, converted in one pass, and keeps
// the converted clips for the next time: a phrase's characters repeat, and a seeded voice draws
// the same pitches each time. A clip is kept by its file's identity (path, device, inode, size,
// modification and change times), so a file rewritten or replaced is converted afresh; the kept
// clips take at most the budget's bytes, the least recently played going first. A clip that
// cannot be converted (see Resampler::convert) plays as loaded, and says so in its outcome.
class PitchedClipSource final : public ClipSource
{
public:
    static constexpr uint64_t DefaultBudget = uint64_t{48} << 20;

    explicit PitchedClipSource(uint64_t budgetBytes = DefaultBudget) : m_budget(budgetBytes) {}

    LoadOutcome load(const std::string &path, int32_t cents, uint32_t toRate, const Clip &previous) override;

    // What is kept: the bytes of the converted clips' samples and how many there are.
    uint64_t keptBytes() const { return m_keptBytes; }
    size_t keptClips() const { return m_entries.size(); }
    // How many clips were converted, not taken from what is kept.
    uint64_t conversions() const { return m_conversions; }

private:
    struct Key {
        std::string path;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        int32_t cents = 0;
        uint32_t toRate = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &key) const;
    };
    struct Entry {
        Key key;
        Clip clip;
        uint64_t bytes = 0;
    };
    using Entries = std::list<Entry>; // the most recently played first

    void keep(Key key, const Clip &clip);

    uint64_t m_budget = DefaultBudget;
    uint64_t m_keptBytes = 0;
    uint64_t m_conversions = 0;
    Entries m_entries;
    std::unordered_map<Key, Entries::iterator, KeyHash> m_index;
};
