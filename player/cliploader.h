#pragma once

#include "clip.h"
#include "riffreader.h"

#include <cstdint>
#include <string>

// How a load went, so that the window can say why a clip is silent.
enum class LoadResult {
    Loaded,
    Missing,        // no file by that name
    NotRegularFile, // a FIFO, device, socket or directory: refused unread
    SymlinkLoop,    // symbolic links under its name (or its folder's) that lead in a loop
    Unreadable,     // no permission, or a read error part way
    TooLarge,       // more data than ClipLoader::LargestClipData, or a file over LargestClipFile
    NotAClip,       // no RIFF/WAVE form, or no format or data chunk in it
    BadFormat,      // a format record no sink can play whatever its encoding (checkWaveFormat)
};

struct LoadOutcome {
    Clip clip;
    LoadResult result = LoadResult::Loaded;
    // For TooLarge: the bytes the file declares (its size when that was the reason).
    uint64_t refusedBytes = 0;
    // Loaded, but not at the pitch or rate asked for: it could not be converted, so it plays as
    // the file holds it.
    bool unconverted = false;
};

// Loads clip files whole. Pure: the clip before is passed in, never kept here.
//
// Whatever happens a load gives a clip to play. A file that cannot be opened (a character
// without a clip) gives the previous clip's format and length, in that format's silence; a
// failed step on an opened file goes on as for such a file from that step on, with what the
// steps before it read. A clip over the size limit is refused from its header, unread: an
// empty clip in its format.
class ClipLoader
{
public:
    // A clip's data may take this much: some three minutes of CD-quality stereo, loaded in
    // tens of milliseconds, where a character's clip takes kilobytes.
    static constexpr uint32_t LargestClipData = uint32_t{32} << 20;
    // Room for a data chunk under 2 GiB and a megabyte of headers and other chunks around it.
    // A larger file is refused from its size, before any read.
    static constexpr int64_t LargestClipFile = (int64_t{1} << 31) + (int64_t{1} << 20);

    static LoadOutcome load(const std::string &path, const Clip &previous);
    // The same over a reader the caller has opened: tests and the fuzzer feed it memory.
    // A reader that is not open loads as a missing file.
    static LoadOutcome load(RiffReader reader, const Clip &previous);

    // A short word for a result, as tools print it: "loaded", "not-a-regular-file", ...
    static const char *describe(LoadResult result);
};
