// Files a user can put where a clip is expected that are no clip at all, or claim far more
// than they hold. A load must not wait for a writer, read without end, or take more time and
// memory than the file is worth; whatever it meets, the previous clip carries over as silence.
// What a load read is taken from the kernel's counts, never from a clock.

#include "sinkplayer.h"
#include "fakesink.h"
#include "procstats.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

using testwav::Bytes;
using testwav::WavBuilder;

namespace {

const testwav::Format Mono16 = testwav::pcm(1, 8000, 16);

// A file of that size that takes no room on the disk: zeros throughout.
std::string sparseFile(const TempDir &dir, const std::string &name, int64_t size)
{
    const std::string path = dir.path(name);
    testwav::writeFile(path, {});
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot size " + path);
    return path;
}

// A listening socket bound at path; its descriptor stays with the test.
class BoundSocket
{
public:
    explicit BoundSocket(const std::string &path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof address.sun_path)
            throw std::runtime_error("no socket for " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(m_fd, 1) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    ~BoundSocket() { ::close(m_fd); }
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;

private:
    int m_fd;
};

struct HostileCase {
    const char *name;
    // Makes the file in the folder and gives its path.
    std::function<std::string(const TempDir &, std::unique_ptr<BoundSocket> &)> make;
    LoadResult result;
    // Bytes the load may read: none of a file refused unopened, one buffer of a header.
    uint64_t mayRead = 4096;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<HostileCase> hostileCases()
{
    using enum LoadResult;
    return {
        {"FifoIsRefusedWithoutWaitingForAWriter",
         [](const TempDir &d, auto &) {
             if (::mkfifo(d.path("q.wav").c_str(), 0600) != 0)
                 throw std::runtime_error("mkfifo");
             return d.path("q.wav");
         },
         NotRegularFile},
        {"SymlinkToDevZeroIsRefusedUnread",
         [](const TempDir &d, auto &) {
             std::filesystem::create_symlink("/dev/zero", d.path("d.wav"));
             return d.path("d.wav");
         },
         NotRegularFile},
        {"DevZeroItselfIsRefusedUnread", [](const TempDir &, auto &) { return std::string("/dev/zero"); },
         NotRegularFile},
        {"DirectoryIsRefused",
         [](const TempDir &d, auto &) {
             std::filesystem::create_directory(d.path("a.wav"));
             return d.path("a.wav");
         },
         NotRegularFile},
        {"SocketIsRefused",
         [](const TempDir &d, auto &socket) {
             socket = std::make_unique<BoundSocket>(d.path("s.wav"));
             return d.path("s.wav");
         },
         NotRegularFile},
        {"SymlinkLoopIsToldAsSuch",
         [](const TempDir &d, auto &) {
             std::filesystem::create_symlink(d.path("b.wav"), d.path("a.wav"));
             std::filesystem::create_symlink(d.path("a.wav"), d.path("b.wav"));
             return d.path("a.wav");
         },
         SymlinkLoop},
        {"DanglingSymlinkIsMissing",
         [](const TempDir &d, auto &) {
             std::filesystem::create_symlink(d.path("nowhere.wav"), d.path("l.wav"));
             return d.path("l.wav");
         },
         Missing},
        // The RIFF search would step through 3 GB of zeros 8 bytes at a time.
        {"SparseFileOf3GBIsRefusedFromItsSize",
         [](const TempDir &d, auto &) { return sparseFile(d, "z.wav", int64_t{3} << 30); }, TooLarge},
        // A header that declares 2000 MiB of data in a file that sparse holds them: refused from
        // the header, unread.
        {"SparseClipOf2000MiBIsRefusedFromItsHeader",
         [](const TempDir &d, auto &) {
             constexpr uint32_t Declared = uint32_t{2000} << 20;
             const std::string path = d.path("h.wav");
             testwav::writeFile(path, testwav::WavBuilder().fmt(Mono16).data(testwav::ramp(16), Declared).build());
             if (::truncate(path.c_str(), static_cast<off_t>(44 + int64_t{Declared})) != 0)
                 throw std::runtime_error("cannot size " + path);
             return path;
         },
         TooLarge, FileSource::BufferSize + 4096},
        {"FileOneByteOverTheLargestClipIsRefused",
         [](const TempDir &d, auto &) { return sparseFile(d, "big.wav", ClipLoader::LargestClipFile + 1); },
         TooLarge},
    };
}

class HostileFile : public ::testing::TestWithParam<HostileCase>
{
protected:
    void SetUp() override
    {
        testwav::writeFile(m_dir.path("previous.wav"), testwav::canonical(Mono16, testwav::ramp(1000)));
        ASSERT_EQ(m_player.loadClip(m_dir.path("previous.wav")), LoadResult::Loaded);
        ASSERT_EQ(m_player.clip().frames, 500);
    }

    TempDir m_dir;
    FakeSink m_output;
    SinkPlayer m_player{m_output};
};

TEST_P(HostileFile, IsRefusedAtOnceAndLeavesThePreviousClipAsSilence)
{
    std::unique_ptr<BoundSocket> socket;
    const std::string path = GetParam().make(m_dir, socket);
    const WaveFormat previous = m_player.clip().format;
    const size_t descriptors = openDescriptors();
    const auto before = readCounters();

    EXPECT_EQ(m_player.loadClip(path), GetParam().result);

    if (const auto after = readCounters(); before && after) {
        EXPECT_LT(after->bytes - before->bytes, GetParam().mayRead) << "the load read the file";
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(m_player.lastLoadResult(), GetParam().result);
    EXPECT_EQ(std::memcmp(&m_player.clip().format, &previous, sizeof previous), 0);
    EXPECT_EQ(m_player.clip().frames, 500);
    ASSERT_EQ(m_player.clip().block().size(), 1000u);
    EXPECT_TRUE(std::all_of(m_player.clip().block().data(), m_player.clip().block().data() + 1000,
                            [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(hostileCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostileFiles, SymlinkToAClipLoadsIt)
{
    TempDir dir;
    testwav::writeFile(dir.path("real.wav"), testwav::canonical(Mono16, testwav::ramp(40)));
    std::filesystem::create_symlink(dir.path("real.wav"), dir.path("a.wav"));
    FakeSink output;
    SinkPlayer player(output);
    EXPECT_EQ(player.loadClip(dir.path("a.wav")), LoadResult::Loaded);
    EXPECT_EQ(player.clip().frames, 20);
}

TEST(HostileFiles, FileWithoutReadPermissionIsUnreadable)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    TempDir dir;
    testwav::writeFile(dir.path("a.wav"), testwav::canonical(Mono16, testwav::ramp(40)));
    ::chmod(dir.path("a.wav").c_str(), 0);
    FakeSink output;
    SinkPlayer player(output);
    EXPECT_EQ(player.loadClip(dir.path("a.wav")), LoadResult::Unreadable);
}

// Under the size limit a file of zeros is a chunk header every 8 bytes; the search gives up
// after a bounded number of them instead of walking the whole file.
TEST(HostileFiles, SearchThroughZerosJustUnderTheLimitStopsEarly)
{
    if (!readCounters())
        GTEST_SKIP() << "no read counts in /proc/self/io";
    TempDir dir;
    const std::string path = sparseFile(dir, "z.wav", ClipLoader::LargestClipFile);
    FakeSink output;
    SinkPlayer player(output);
    const auto start = readCounters();
    EXPECT_EQ(player.loadClip(path), LoadResult::NotAClip);
    const auto end = readCounters();

    EXPECT_LE(end->calls - start->calls, 8u);
    EXPECT_LE(end->bytes - start->bytes, static_cast<uint64_t>(2 * FileSource::BufferSize));
}

// A chunk the search passes over is skipped by its size, not read: a 64 MiB JUNK chunk
// before the format costs no more reads than a small one.
TEST(HostileFiles, SkippedChunkIsNotRead)
{
    if (!readCounters())
        GTEST_SKIP() << "no read counts in /proc/self/io";
    TempDir dir;
    const uint32_t junk = 64u << 20;
    const Bytes tail = WavBuilder().fmt(Mono16).data(testwav::ramp(400)).build();
    Bytes head = {'R', 'I', 'F', 'F'};
    testwav::put32(head, static_cast<uint32_t>(4 + 8 + junk + tail.size() - 12));
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K'});
    testwav::put32(head, junk);
    const std::string path = sparseFile(dir, "j.wav", static_cast<int64_t>(head.size() + junk + tail.size() - 12));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // The chunks of the form, without its own 12-byte header.
    ASSERT_EQ(::pwrite(fd, tail.data() + 12, tail.size() - 12, static_cast<off_t>(head.size() + junk)),
              static_cast<ssize_t>(tail.size() - 12));
    ::close(fd);

    FakeSink output;
    SinkPlayer player(output);
    const auto start = readCounters();
    EXPECT_EQ(player.loadClip(path), LoadResult::Loaded);
    const auto end = readCounters();
    EXPECT_EQ(player.clip().frames, 200);
    EXPECT_LE(end->bytes - start->bytes, static_cast<uint64_t>(4 * FileSource::BufferSize));
}

} // namespace
