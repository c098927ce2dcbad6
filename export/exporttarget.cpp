#include "exporttarget.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The temporary files being written, for the handler of a signal that ends the program: a
// killed export must not leave gigabytes behind. The handler may only read fixed storage.
struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
std::array<TemporarySlot, 16> temporaries;
constexpr std::array<int, 3> EndingSignals = {SIGINT, SIGTERM, SIGHUP};

void unlinkTemporaries()
{
    for (TemporarySlot &slot : temporaries) {
        if (slot.used.load(std::memory_order_acquire))
            ::unlink(slot.path);
    }
}

void removeTemporariesAndEnd(int signal)
{
    unlinkTemporaries();
    ::signal(signal, SIG_DFL);
    ::raise(signal); // delivered once this handler returns: the program ends as it would have
}

// Only where the signal would have ended the program anyway: an ignored one (nohup) stays
// ignored, and a handler of the program's own is left to it.
void watchEndingSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : EndingSignals) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL
                || (previous.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndEnd;
            sigemptyset(&action.sa_mask);
            for (int other : EndingSignals)
                sigaddset(&action.sa_mask, other);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// A slot for path, or -1 when all are taken (the file then merely lacks this cleanup).
int registerTemporary(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    watchEndingSignals();
    static std::mutex claiming;
    const std::lock_guard lock(claiming);
    for (size_t i = 0; i < temporaries.size(); ++i) {
        TemporarySlot &slot = temporaries[i];
        if (!slot.used.load(std::memory_order_relaxed)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used.store(true, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void forgetTemporary(int slot)
{
    if (slot >= 0)
        temporaries[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
}

// The folder part of a path with its slash, empty for a bare name.
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from path to the name they end at, which need not exist (a shell's
// redirection creates it too). False with errno set when a step fails.
bool followLinks(std::string *path, struct stat *st, bool *exists)
{
    for (int hops = 0;; ++hops) {
        if (::lstat(path->c_str(), st) != 0) {
            if (errno != ENOENT)
                return false;
            *exists = false;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            return true;
        }
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path->c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) == target.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<size_t>(n));
        *path = target.starts_with('/') ? target : folderOf(*path) + target;
    }
}

// Writes to a FIFO, a character device or standard output. A descriptor that would block is
// waited on in short slices, so Cancel is heard while a reader is slow or stalled.
class StreamTarget final : public ExportTarget
{
public:
    StreamTarget(int fd, bool owned, const std::atomic<bool> *cancel) : m_fd(fd), m_owned(owned), m_cancel(cancel) {}
    ~StreamTarget() override
    {
        if (m_owned)
            ::close(m_fd);
    }
    StreamTarget(const StreamTarget &) = delete;
    StreamTarget &operator=(const StreamTarget &) = delete;

    bool write(const uint8_t *data, size_t size) override
    {
        // A reader that goes away is an error to tell, not the end of the program: the signal
        // is held for this thread and taken back if the write raised it.
        sigset_t pipe, previous;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &previous);
        bool ok = true;
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n >= 0) {
                data += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                if (m_cancel && m_cancel->load()) {
                    ok = false;
                    break;
                }
                pollfd waiting{m_fd, POLLOUT, 0};
                ::poll(&waiting, 1, 100);
                continue;
            }
            m_error = systemError(errno);
            if (errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
                const timespec now{};
                ::sigtimedwait(&pipe, nullptr, &now);
            }
            ok = false;
            break;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return ok;
    }
    bool finish() override { return true; }
    bool isStream() const override { return true; }

private:
    int m_fd = -1;
    bool m_owned = false;
    const std::atomic<bool> *m_cancel = nullptr;
};

// A new file under a short temporary name beside the one it replaces, renamed over it once
// whole: a failed or cancelled export leaves no file and changes no existing one. The short
// fixed-length name keeps every name the file system takes within its limit.
class FileReplacement final : public ExportTarget
{
public:
    explicit FileReplacement(std::string path) : m_path(std::move(path)) {}
    ~FileReplacement() override { discard(); }
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // replaced: the file's status when there is one.
    bool create(const struct stat *replaced)
    {
        static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const std::string folder = folderOf(m_path);
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            std::array<uint8_t, 6> random{};
            if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
                continue;
            std::string name = folder + ".clipseq-";
            for (uint8_t r : random)
                name += Letters[r % (sizeof Letters - 1)];
            // A new file gets what the umask gives; a replacement starts private and then takes
            // the old file's mode, so a private file is never readable on the way.
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaced ? 0600 : 0666);
            if (m_fd >= 0)
                m_temporary = name;
            else if (errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            m_error = systemError(errno);
            return false;
        }
        m_slot = registerTemporary(m_temporary);
        if (replaced) {
            // Owner first: a change of owner clears the set-id bits the mode may then restore.
            // Only root may give a file away; a user may keep a group of theirs.
            if (::geteuid() == 0)
                (void)::fchown(m_fd, replaced->st_uid, replaced->st_gid);
            else if (replaced->st_gid != ::getegid())
                (void)::fchown(m_fd, static_cast<uid_t>(-1), replaced->st_gid);
            if (::fchmod(m_fd, replaced->st_mode & 07777) != 0) {
                m_error = systemError(errno);
                return false;
            }
        }
        return true;
    }

    bool write(const uint8_t *data, size_t size) override
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = systemError(errno);
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool finish() override
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            m_error = systemError(errno);
            discard();
            return false;
        }
        // What the name is now, not what it was when the export began.
        struct stat now {};
        if (::lstat(m_path.c_str(), &now) == 0 && (!S_ISREG(now.st_mode) || now.st_nlink > 1)) {
            m_error = ExportTarget::tr("it is no longer a single regular file");
            discard();
            return false;
        }
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            m_error = systemError(errno);
            discard();
            return false;
        }
        m_temporary.clear();
        forgetTemporary(m_slot);
        m_slot = -1;
        return true;
    }
    bool isStream() const override { return false; }

private:
    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty())
            ::unlink(m_temporary.c_str());
        m_temporary.clear();
        forgetTemporary(m_slot);
        m_slot = -1;
    }

    std::string m_path; // links followed
    std::string m_temporary;
    int m_fd = -1;
    int m_slot = -1;
};

} // namespace

void ExportTarget::removeTemporaries()
{
    unlinkTemporaries();
}

ExportTarget::Opened ExportTarget::open(const QString &name, const std::atomic<bool> *cancel)
{
    const QString shown = quoted(name);
    auto refused = [](const QString &why) { return Opened{nullptr, why}; };
    auto cannot = [&](const QString &why) {
        return refused(tr("Cannot write %1: %2. Nothing was written.").arg(shown, why));
    };

    if (name == QLatin1String("-")) {
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return refused(tr("Standard output is closed. Nothing was written."));
        return {std::make_unique<StreamTarget>(STDOUT_FILENO, false, cancel), {}};
    }

    std::string path = QFile::encodeName(name).toStdString();
    struct stat st {};
    bool exists = false;
    // What the name ends at decides. A stream is opened by the name itself: the system's own
    // links (/dev/stdout, /dev/fd/1) lead to a pipe or terminal that has no name to follow.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        exists = true;
    else if (!followLinks(&path, &st, &exists))
        return cannot(systemError(errno));
    if (!exists) {
        auto file = std::make_unique<FileReplacement>(path);
        if (!file->create(nullptr))
            return cannot(file->error());
        return {std::move(file), {}};
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink > 1) {
            return refused(tr("%1 has other hard links, which a new file would split off; it was left as it is. "
                              "Export to another name.")
                               .arg(shown));
        }
        auto file = std::make_unique<FileReplacement>(path);
        if (!file->create(&st))
            return cannot(file->error());
        return {std::move(file), {}};
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Without blocking: a FIFO nobody reads would otherwise hold the export for good.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO && S_ISFIFO(st.st_mode))
                return refused(tr("%1 is a FIFO that no program reads from. Nothing was written.").arg(shown));
            return cannot(systemError(errno));
        }
        // The same node as the one looked at, so that a file put in its place is never overwritten in place.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(fd);
            return cannot(tr("it changed while it was opened"));
        }
        return {std::make_unique<StreamTarget>(fd, true, cancel), {}};
    }
    if (S_ISDIR(st.st_mode))
        return refused(tr("%1 is a folder. Nothing was written.").arg(shown));
    if (S_ISSOCK(st.st_mode))
        return refused(tr("%1 is a socket, which cannot be exported to. Nothing was written.").arg(shown));
    return refused(tr("%1 is a block device, which is never written to. Nothing was written.").arg(shown));
}

QString ExportTarget::quoted(const QString &name)
{
    // The marks are the translator's: each language quotes a name its own way.
    return tr("\u201C%1\u201D", "a file name inside a message").arg(name);
}
