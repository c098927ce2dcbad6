#pragma once

#include "bytesource.h"
#include "waveformat.h"

#include <memory>
#include <string>
#include <string_view>

// A RIFF chunk walker with the semantics the clip loader is written against:
// every operation is allowed on a reader that is not open and then fails
// harmlessly (searches report not found, reads report -1, ascend and close do nothing).
class RiffReader
{
public:
    enum : uint32_t {
        FindChunk = 0x10, // search a sub-chunk with the given ID within the parent, from the current position
        FindRiff = 0x20,  // search a 'RIFF' chunk of the given form type
    };
    // A search passes over at most this many chunks. A clip file has a handful; a file of
    // zeros is a chunk header every 8 bytes, and walking two gigabytes of them would freeze the window.
    static constexpr int MaxChunksPerSearch = 4096;

    RiffReader() = default; // not open
    explicit RiffReader(std::unique_ptr<ByteSource> source) : m_source(std::move(source)) {}

    // Read-only, regular files only; a reader that is not open when the file cannot be
    // opened, with the reason in *result when given.
    static RiffReader open(const std::string &path, FileSource::OpenResult *result = nullptr);
    bool isOpen() const { return m_source != nullptr; }
    // The source's size when it was opened; -1 when not open or unknown.
    int64_t size() const { return m_source ? m_source->size() : -1; }
    // True once a read of the source has failed (not merely met the end): a bad disk, not a bad file.
    bool readFailed() const { return m_readFailed; }

    // The code of up to four characters, padded with blanks: "fmt" gives 'fmt '. No change of case.
    static uint32_t fourcc(std::string_view text);

    // True when found: ck filled, position at the first data byte (after the form type for a
    // RIFF form). False when not found, and ck is left as it was.
    bool descend(ChunkInfo &ck, const ChunkInfo *parent, uint32_t flags);
    // The number of bytes read, fewer at the end of the file, 0 there, -1 on an error.
    // Destination bytes that are not read are left untouched.
    int64_t read(void *dst, int64_t n);
    // Moves to the end of the chunk, past its pad byte.
    void ascend(const ChunkInfo &ck);
    void close() { m_source.reset(); }

private:
    int64_t readSource(void *dst, int64_t n);

    std::unique_ptr<ByteSource> m_source;
    bool m_readFailed = false;
};
