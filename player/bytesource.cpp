#include "bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileSource::OpenResult reasonForOpenError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return FileSource::OpenResult::Missing;
    case ELOOP:
        return FileSource::OpenResult::SymlinkLoop;
    case ENXIO:  // a socket, or a device with nothing behind it
    case ENODEV:
        return FileSource::OpenResult::NotRegularFile;
    default:
        return FileSource::OpenResult::Unreadable;
    }
}

} // namespace

std::unique_ptr<FileSource> FileSource::open(const std::string &path, OpenResult *result)
{
    OpenResult ignored;
    OpenResult &why = result ? *result : ignored;
    if (path.empty() || path.find('\0') != std::string::npos) {
        why = OpenResult::Missing;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, a serial device for its
    // carrier. O_NOCTTY: a terminal must not become ours by being opened.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = reasonForOpenError(errno);
        return nullptr;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        why = statted ? OpenResult::NotRegularFile : OpenResult::Unreadable;
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait anyway; clear the flag so that nothing later depends on it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    why = OpenResult::Opened;
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<int64_t>(st.st_size)));
}

FileSource::FileSource(int fd, int64_t size)
    : m_fd(fd), m_size(size), m_buffer(std::make_unique_for_overwrite<uint8_t[]>(BufferSize))
{
}

FileSource::~FileSource()
{
    ::close(m_fd);
}

int64_t FileSource::read(void *dst, int64_t n)
{
    if (n < 0)
        return -1;
    auto *out = static_cast<uint8_t *>(dst);
    int64_t done = 0;
    while (done < n) {
        const int64_t buffered = m_bufferStart + m_bufferLength - m_pos;
        if (m_pos >= m_bufferStart && buffered > 0) {
            const int64_t count = std::min(n - done, buffered);
            std::memcpy(out + done, m_buffer.get() + (m_pos - m_bufferStart), static_cast<size_t>(count));
            done += count;
            m_pos += count;
            continue;
        }
        // A long read (the clip's data) goes straight to its destination, not through the buffer.
        const bool direct = n - done >= BufferSize;
        uint8_t *target = direct ? out + done : m_buffer.get();
        // One call may return less than asked (signals, reads over 2 GiB); only the end of the file stops short.
        const int64_t want = direct ? std::min<int64_t>(n - done, 1 << 30) : BufferSize;
        const ssize_t got = ::pread(m_fd, target, static_cast<size_t>(want), static_cast<off_t>(m_pos));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        if (direct) {
            done += got;
            m_pos += got;
        } else {
            m_bufferStart = m_pos;
            m_bufferLength = got;
        }
    }
    return done;
}

bool FileSource::seek(int64_t pos)
{
    // Positioned reads: a seek only moves the position, so a skipped chunk is never read.
    if (pos < 0)
        return false;
    m_pos = pos;
    return true;
}

int64_t MemorySource::read(void *dst, int64_t n)
{
    if (n < 0)
        return -1;
    const auto size = static_cast<int64_t>(m_bytes.size());
    const int64_t count = std::clamp<int64_t>(size - m_pos, 0, n);
    if (count > 0)
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<size_t>(count));
    m_pos += count;
    return count;
}

bool MemorySource::seek(int64_t pos)
{
    // Past the end is allowed, as for a file: the next read reports the end.
    if (pos < 0)
        return false;
    m_pos = pos;
    return true;
}
