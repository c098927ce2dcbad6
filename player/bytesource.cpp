#include "bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<FileSource> FileSource::open(const std::string &path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return nullptr;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<FileSource>(new FileSource(fd));
}

FileSource::~FileSource()
{
    ::close(m_fd);
}

int64_t FileSource::read(void *dst, int64_t n)
{
    if (n < 0)
        return -1;
    auto *out = static_cast<char *>(dst);
    int64_t done = 0;
    // One call may return less than asked (signals, reads over 2 GiB); only the end of the file stops short.
    while (done < n) {
        const ssize_t got = ::read(m_fd, out + done, static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_pos += done;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    m_pos += done;
    return done;
}

bool FileSource::seek(int64_t pos)
{
    if (pos < 0 || ::lseek(m_fd, static_cast<off_t>(pos), SEEK_SET) < 0)
        return false;
    m_pos = pos;
    return true;
}

int64_t FileSource::tell() const
{
    return m_pos;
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
