/*
 * load stats the file and keys it by identity, cents and rate; a hit comes from a list kept in
 * order of last use, found through a hash map of list iterators. A miss loads through ClipLoader,
 * converts with Resampler, and keeps the result within the byte budget, dropping from the list's
 * tail.
 */
#include "pitchedclipsource.h"

#include "resampler.h"

#include <QLoggingCategory>

#include <sys/stat.h>

#include <functional>

Q_LOGGING_CATEGORY(lcPitch, "clipseq.pitch")

size_t PitchedClipSource::KeyHash::operator()(const Key &key) const
{
    size_t h = std::hash<std::string>{}(key.path);
    // Cents go through uint32_t so a negative shift keeps its 32 bits instead of widening with a
    // sign.
    for (const uint64_t v : {key.device, key.inode, static_cast<uint64_t>(key.size), static_cast<uint64_t>(key.modifiedNs),
                             static_cast<uint64_t>(key.changedNs), static_cast<uint64_t>(static_cast<uint32_t>(key.cents)),
                             uint64_t{key.toRate}})
        h = (h ^ std::hash<uint64_t>{}(v)) * 0x100000001B3ULL;
    return h;
}

LoadOutcome PitchedClipSource::load(const std::string &path, int32_t cents, uint32_t toRate, const Clip &previous)
{
    struct stat st {};
    // Nothing to convert, or nothing there to know again: the loader says what it is.
    if ((cents == 0 && toRate == 0) || path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ClipLoader::load(path, previous);

    Key key{path,
            static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
            cents,
            toRate};
    if (const auto found = m_index.find(key); found != m_index.end()) {
        // splice moves the hit to the front without invalidating the iterator the map holds.
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return {found->second->clip, LoadResult::Loaded, 0};
    }

    LoadOutcome loaded = ClipLoader::load(path, previous);
    // A failed load is returned as the loader gives it and never kept.
    if (loaded.result != LoadResult::Loaded)
        return loaded;
    Resampler::Outcome converted = Resampler::convert(loaded.clip, cents, toRate);
    switch (converted.result) {
    case Resampler::Result::Unchanged:
        // Kept only where it saves a conversion: the loader reads a clip as fast as it is looked up.
        return loaded;
    case Resampler::Result::Converted:
        ++m_conversions;
        loaded.clip = std::move(converted.clip);
        keep(std::move(key), loaded.clip);
        return loaded;
    case Resampler::Result::Refused:
    case Resampler::Result::Failed:
        break;
    }
    qCWarning(lcPitch) << "cannot convert" << path.c_str() << "to" << cents << "cents at" << toRate
                       << "Hz; it plays as it is";
    // Not kept, so the conversion is tried again at the next play.
    loaded.unconverted = true;
    return loaded;
}

void PitchedClipSource::keep(Key key, const Clip &clip)
{
    const uint64_t bytes = clip.block().size();
    // A clip larger than the whole budget is not kept, rather than emptying the list for nothing.
    if (bytes > m_budget)
        return;
    // The back is the least recently played.
    while (m_keptBytes + bytes > m_budget && !m_entries.empty()) {
        m_keptBytes -= m_entries.back().bytes;
        m_index.erase(m_entries.back().key);
        m_entries.pop_back();
    }
    m_entries.push_front(Entry{key, clip, bytes});
    // The entry holds its own copy of the key; the moved one becomes the map's.
    m_index.emplace(std::move(key), m_entries.begin());
    m_keptBytes += bytes;
}
