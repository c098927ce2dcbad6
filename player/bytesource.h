#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Where the RIFF reader gets its bytes: a file for the program, memory for tests and the fuzzer.
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // Up to n bytes from the current position: the count (fewer only at the end), 0 at the end, -1 on an error.
    virtual int64_t read(void *dst, int64_t n) = 0;
    // Absolute position; false when it cannot be set. Reads nothing.
    virtual bool seek(int64_t pos) = 0;
    virtual int64_t tell() const = 0;
    // Bytes in the source when it was opened, so that sizes read from it can be checked; -1 when unknown.
    virtual int64_t size() const = 0;
};

// A regular file, read through a buffer: a chunk search costs one buffered pass at most,
// and a seek costs no system call at all.
class FileSource final : public ByteSource
{
public:
    enum class OpenResult {
        Opened,
        Missing,        // no file by that name
        NotRegularFile, // a FIFO, device, socket or directory: refused without reading or waiting
        SymlinkLoop,    // symbolic links that lead in a loop, or too many of them in a row
        Unreadable,     // no permission, or the system would not open it
    };

    // Opens a regular file read-only, never waiting for a writer or a device; null otherwise,
    // with the reason in *result when given.
    static std::unique_ptr<FileSource> open(const std::string &path, OpenResult *result = nullptr);
    ~FileSource() override;
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    int64_t read(void *dst, int64_t n) override;
    bool seek(int64_t pos) override;
    int64_t tell() const override { return m_pos; }
    int64_t size() const override { return m_size; }

    static constexpr int64_t BufferSize = 64 * 1024;

private:
    FileSource(int fd, int64_t size);

    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_pos = 0;
    // The file's bytes [m_bufferStart, m_bufferStart + m_bufferLength).
    std::unique_ptr<uint8_t[]> m_buffer;
    int64_t m_bufferStart = 0;
    int64_t m_bufferLength = 0;
};

class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    int64_t read(void *dst, int64_t n) override;
    bool seek(int64_t pos) override;
    int64_t tell() const override { return m_pos; }
    int64_t size() const override { return static_cast<int64_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
};
