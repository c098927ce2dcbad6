#pragma once

// What the kernel counts for this process, so tests can see what a load cost without timing it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

inline size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

struct ReadCounters {
    uint64_t calls = 0; // read system calls of any kind (read, pread, ...)
    uint64_t bytes = 0; // bytes they returned
};

// None when the kernel keeps no such counts (no task I/O accounting).
inline std::optional<ReadCounters> readCounters()
{
    std::ifstream io("/proc/self/io");
    ReadCounters c;
    bool calls = false, bytes = false;
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "syscr:")
            c.calls = value, calls = true;
        else if (key == "rchar:")
            c.bytes = value, bytes = true;
    }
    if (!calls || !bytes)
        return std::nullopt;
    return c;
}
