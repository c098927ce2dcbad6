#pragma once

#include <cstdint>
#include <memory>

// The clip's sample memory: one zero-filled block that does not move while it lives.
class ClipBlock
{
public:
    ClipBlock() = default; // no block

    // A zero-filled block of size bytes; no block when the memory cannot be had.
    static ClipBlock allocate(uint64_t size);

    bool isAllocated() const { return m_data != nullptr; }
    uint8_t *data() const { return m_data.get(); }
    uint64_t size() const { return m_size; }
    // Releasing no block is harmless.
    void release();

private:
    struct FreeDeleter { void operator()(uint8_t *p) const; };
    std::unique_ptr<uint8_t, FreeDeleter> m_data;
    uint64_t m_size = 0;
};
