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
    // Absolute position; false when it cannot be set.
    virtual bool seek(int64_t pos) = 0;
    virtual int64_t tell() const = 0;
};

class FileSource final : public ByteSource
{
public:
    // Opens read-only; null when the file cannot be opened.
    static std::unique_ptr<FileSource> open(const std::string &path);
    ~FileSource() override;

    int64_t read(void *dst, int64_t n) override;
    bool seek(int64_t pos) override;
    int64_t tell() const override;

private:
    explicit FileSource(int fd) : m_fd(fd) {}
    int m_fd = -1;
    int64_t m_pos = 0;
};

class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    int64_t read(void *dst, int64_t n) override;
    bool seek(int64_t pos) override;
    int64_t tell() const override { return m_pos; }

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
};
