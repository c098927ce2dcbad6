// Where an export may write: each kind of name is written into, replaced or refused, and
// nothing else in its folder changes.

#include "inchild.h"
#include "phraseexporter.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testwav::Bytes;

// Reads the file whole as raw bytes; a path that cannot be opened gives an empty result, because
// the stream iterator is at its end from the start.
Bytes readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Needs more than 44 bytes, so a bare 44-byte canonical header with no sample data fails. It
// checks the RIFF tag at offset 0 and the WAVE form type at offset 8, and leaves the size field in
// bytes 4 to 8 unchecked.
bool isWav(const Bytes &b)
{
    return b.size() > 44 && std::string(b.begin(), b.begin() + 4) == "RIFF"
           && std::string(b.begin() + 8, b.begin() + 12) == "WAVE";
}

// What a folder holds, by relative name: kind, mode, owner, links and content (or link target).
struct Entry {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    std::string content;
    // The defaulted comparison covers all five fields, so two snapshots differ on any change of
    // kind, mode bits, owner, group, link count, content or link target.
    bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Walks every entry below root, but not root itself, and records each one under its path relative
// to root, e.g. "sub/real.wav". lstat describes a link as the link, so a link keeps its own entry
// and its target text. Only regular files are read, so a FIFO or device in the folder is never
// opened and the walk cannot block on it.
Snapshot snapshot(const std::string &root)
{
    Snapshot s;
    for (const auto &item : fs::recursive_directory_iterator(root)) {
        // st starts zeroed, so if lstat fails the entry is recorded with mode 0 and differs from
        // any real node.
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        // Content stays empty for folders, FIFOs, devices and sockets, so only their metadata
        // takes part in comparisons.
        Entry e{st.st_mode, st.st_uid, st.st_gid, st.st_nlink, {}};
        if (S_ISREG(st.st_mode)) {
            const Bytes b = readAll(item.path());
            e.content.assign(b.begin(), b.end());
        } else if (S_ISLNK(st.st_mode)) {
            e.content = fs::read_symlink(item.path()).string();
        }
        // A repeated path would overwrite its entry, but the walk visits each path once, so each
        // key holds exactly one node.
        s[item.path().lexically_relative(root).string()] = e;
    }
    return s;
}

struct Folder {
    std::string root; // the folder the target is in
    // The name may contain a subfolder, e.g. "sub/real.wav", and it is joined onto root as it is.
    std::string path(const std::string &name) const { return root + "/" + name; }
};

void write(const std::string &path, const std::string &text)
{
    testwav::writeFile(path, Bytes(text.begin(), text.end()));
}

const std::string LongName = std::string(246, 'n') + ".wav"; // 250 bytes, 5 short of the limit

// Chooses what the test checks once the export has run; every row of the table names one.
enum class Outcome {
    Replaced, // the name (the link's target for a link) is a new WAV file
    Streamed, // the node is as it was, and what it was given is the WAV file
    Refused,  // nothing at all changed
};

struct TargetCase {
    const char *name;
    // Builds the node under test in an empty output folder before anything is recorded.
    std::function<bool(const Folder &)> prepare; // false: skip here (needs root)
    std::string target;                           // relative to the folder
    Outcome outcome;
    std::string changed;                          // for Replaced: the file that must be the new WAV
    std::string says;                             // for Refused: a part of the message
    bool asNobody = false;                        // run as an unprivileged user
};

// Each row leaves one kind of node at the target name. Rows that need root return false from
// prepare when not run as root, and the test skips those rows instead of failing them.
const TargetCase TargetTable[] = {
    {"RegularFile", [](const Folder &f) { write(f.path("out.wav"), "old"); return true; }, "out.wav",
     Outcome::Replaced, "out.wav", {}},
    {"Missing", [](const Folder &) { return true; }, "out.wav", Outcome::Replaced, "out.wav", {}},
    {"FifoWithAReader", [](const Folder &f) { return ::mkfifo(f.path("p.wav").c_str(), 0644) == 0; }, "p.wav",
     Outcome::Streamed, {}, {}},
    {"CharacterDevice",
     [](const Folder &f) {
         // The null device's numbers under a name of the test's own.
         return ::geteuid() == 0 && ::mknod(f.path("null.wav").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
     },
     "null.wav", Outcome::Streamed, {}, {}},
    {"SymlinkToAFileElsewhere",
     [](const Folder &f) {
         // The link holds the relative text "sub/real.wav", which resolves against the link's own
         // folder. So the file to replace is sub/real.wav, and link.wav must stay a link.
         fs::create_directory(f.path("sub"));
         write(f.path("sub/real.wav"), "old");
         fs::create_symlink("sub/real.wav", f.path("link.wav"));
         return true;
     },
     "link.wav", Outcome::Replaced, "sub/real.wav", {}},
    {"DanglingSymlink",
     [](const Folder &f) {
         fs::create_directory(f.path("sub"));
         // The sub folder exists but made.wav does not, so the export has to create the file the
         // link names instead of replacing the link.
         fs::create_symlink("sub/made.wav", f.path("link.wav"));
         return true;
     },
     "link.wav", Outcome::Replaced, "sub/made.wav", {}},
    {"Directory", [](const Folder &f) { return fs::create_directory(f.path("out.wav")); }, "out.wav",
     Outcome::Refused, {}, "folder"},
    {"Socket",
     [](const Folder &f) {
         // Binding creates the socket node on disk. Closing the descriptor leaves that node in
         // place with nothing listening, and this node is what the export meets.
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = f.path("s.wav");
         // sun_path has a fixed size and the copy below includes the terminating NUL, so the path
         // must be strictly shorter than the field. A path too long for it skips the row.
         if (s < 0 || path.size() >= sizeof address.sun_path)
             return false;
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const bool bound = ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
         ::close(s);
         return bound;
     },
     "s.wav", Outcome::Refused, {}, "socket"},
    {"ReadOnlyFolder",
     [](const Folder &f) {
         // The file is writable by anyone, but the folder is 0755 and owned by root. The row runs
         // as nobody, which can write the file in place but cannot create an entry beside it.
         write(f.path("out.wav"), "old");
         ::chmod(f.path("out.wav").c_str(), 0666);
         return ::geteuid() == 0 && ::chmod(f.root.c_str(), 0755) == 0;
     },
     "out.wav", Outcome::Refused, {}, "Permission denied", true},
    {"PrivateFileKeepsItsMode",
     [](const Folder &f) {
         // Mode 0600 lets the test see that the mode survives a replacement. Run as root, the
         // owner and group also move away from root, so keeping them is checked as well.
         write(f.path("out.wav"), "old");
         ::chmod(f.path("out.wav").c_str(), 0600);
         if (::geteuid() == 0) // and, as root, its owner and group
             return ::chown(f.path("out.wav").c_str(), 65534, 65534) == 0;
         return true;
     },
     "out.wav", Outcome::Replaced, "out.wav", {}},
    {"TwoHardLinks",
     [](const Folder &f) {
         write(f.path("out.wav"), "old");
         // After this the file has a link count of 2, and the export must refuse to replace either
         // name.
         return ::link(f.path("out.wav").c_str(), f.path("other.wav").c_str()) == 0;
     },
     "out.wav", Outcome::Refused, {}, "hard links"},
    {"NameOf250Bytes", [](const Folder &) { return true; }, LongName, Outcome::Replaced, LongName, {}},
    {"FifoWithoutAReader", [](const Folder &f) { return ::mkfifo(f.path("p.wav").c_str(), 0644) == 0; }, "p.wav",
     Outcome::Refused, {}, "no program reads"},
};

// SetUp builds a clip folder holding sounds/a.wav, and run exports from it into whatever the row
// prepared. The clips and the output live in two separate temporary folders, so a snapshot of the
// output folder sees only the target and what the export does beside it.
class TargetTest : public ::testing::TestWithParam<TargetCase>
{
protected:
    void SetUp() override
    {
        fs::create_directory(clips.path("sounds"));
        Bytes samples;
        // 800 samples of 2 bytes each give 1600 bytes of data. i * 37 is cut to 16 bits, so the
        // samples are not all silence.
        for (int i = 0; i < 800; ++i)
            testwav::put16(samples, static_cast<uint16_t>(i * 37));
        // The clip folder is then opened to others with mode 0755, so that a row run as nobody can
        // still reach the clip.
        testwav::writeFile(clips.path("sounds/a.wav"), testwav::canonical(testwav::pcm(1, 8000, 16), samples));
        ::chmod(clips.root().c_str(), 0755);
    }
    // Builds a request from the clip folder, the fixed phrase and the absolute target, and runs
    // the export in this process. Being const, it can be called from inside the child lambda.
    PhraseExporter::Result run(const std::string &target) const
    {
        PhraseExporter::Request r;
        r.folder = QString::fromStdString(clips.root());
        r.phrase = QStringLiteral("aa");
        r.target = QString::fromStdString(target);
        return PhraseExporter::run(r);
    }

    TempDir clips, out;
};

TEST_P(TargetTest, WrittenIntoReplacedOrRefusedWithNothingElseChanged)
{
    const TargetCase &c = GetParam();
    const Folder folder{out.root()};
    // A false prepare means the row needs root, so the row is skipped rather than reported as a
    // failure.
    if (!c.prepare(folder))
        GTEST_SKIP() << "needs root here";
    // The baseline for the final comparison. Only the Replaced branch changes the expected copy,
    // and only at the one name c.changed.
    const Snapshot before = snapshot(folder.root);
    const std::string target = folder.path(c.target);

    // A reader for a FIFO, there before the export opens it and reading until it has closed it.
    Bytes streamed;
    std::atomic<bool> exported = false;
    std::thread reader;
    // at() throws if a Streamed row's target is missing from the snapshot. The character-device
    // row is Streamed but not a FIFO, so it gets no reader and its written bytes go unchecked.
    const bool fifoWithReader = c.outcome == Outcome::Streamed && S_ISFIFO(before.at(c.target).mode);
    int readEnd = -1;
    if (fifoWithReader) {
        // O_NONBLOCK lets this open return at once with no writer present. The export's later open
        // for writing then finds a reader, unlike in FifoWithoutAReader.
        readEnd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(readEnd, 0);
        reader = std::thread([&] {
            uint8_t buffer[4096];
            for (;;) {
                // The flag is read before the read, so once the export has returned, one more read
                // still drains everything it wrote. The loop stops only when a read that came
                // after the flag went true returns nothing.
                const bool last = exported.load();
                // While the export holds the FIFO open but has written nothing yet, the read fails
                // with EAGAIN. Once no writer remains, the read returns 0. Either way the loop
                // goes on to the last-or-sleep branch.
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                if (n > 0)
                    streamed.insert(streamed.end(), buffer, buffer + n);
                else if (last)
                    break;
                else
                    ::usleep(1000);
            }
        });
    }

    PhraseExporter::Result result;
    // The setgid call has to come before setuid, because once the user is nobody the process may
    // no longer change its group. In the child, 77 means the user could not be changed, 0 means
    // refused with the expected text, and 1 means anything else.
    if (c.asNobody) {
        const int status = inChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 77;
            const PhraseExporter::Result r = run(target);
            const bool told = r.message.contains(QString::fromStdString(c.says));
            return r.status == PhraseExporter::Status::Failed && told ? 0 : 1;
        });
        // For this row, result in the parent stays default-built, so the Refused branch below
        // skips its own status and message checks.
        if (status == 77)
            GTEST_SKIP() << "cannot become the user nobody";
        EXPECT_EQ(status, 0) << "not refused with the cause";
    } else {
        result = run(target);
    }
    // Set only after the export has returned, so the reader can tell the export is finished and
    // end its loop.
    exported = true;
    if (reader.joinable()) {
        reader.join();
        ::close(readEnd);
    }

    Snapshot after = snapshot(folder.root);
    Snapshot expected = before;
    switch (c.outcome) {
    case Outcome::Replaced: {
        ASSERT_EQ(result.status, PhraseExporter::Status::Done) << result.message.toStdString();
        ASSERT_TRUE(after.contains(c.changed));
        const Entry &made = after.at(c.changed);
        EXPECT_TRUE(S_ISREG(made.mode));
        // A link count of 1 shows that the new file is not shared with any other name.
        EXPECT_EQ(made.links, 1u);
        EXPECT_TRUE(isWav(Bytes(made.content.begin(), made.content.end())));
        // Only rows whose changed name existed beforehand can compare ownership: RegularFile,
        // PrivateFileKeepsItsMode and SymlinkToAFileElsewhere. Missing, DanglingSymlink and
        // NameOf250Bytes create a new entry.
        if (before.contains(c.changed)) {
            const Entry &old = before.at(c.changed);
            EXPECT_EQ(made.mode, old.mode) << "the mode is kept";
            EXPECT_EQ(made.uid, old.uid) << "the owner is kept";
            EXPECT_EQ(made.gid, old.gid) << "the group is kept";
        }
        // Accepting the new entry here means the final comparison flags only other changes. A
        // link's own entry is left as it was, so it must still be the same link.
        expected[c.changed] = made;
        break;
    }
    // The node's expected entry is unchanged. A FIFO or device has no recorded content, so only
    // its metadata is compared.
    case Outcome::Streamed:
        ASSERT_EQ(result.status, PhraseExporter::Status::Done) << result.message.toStdString();
        if (fifoWithReader) {
            EXPECT_TRUE(isWav(streamed)) << streamed.size() << " bytes read";
        }
        break;
    // Expected stays exactly the baseline, so a refusal that left any file behind or touched the
    // node fails the final comparison.
    case Outcome::Refused:
        if (!c.asNobody) {
            EXPECT_EQ(result.status, PhraseExporter::Status::Failed);
            EXPECT_TRUE(result.message.contains(QString::fromStdString(c.says))) << result.message.toStdString();
        }
        break;
    }
    EXPECT_EQ(after, expected) << "something else in the folder changed (a node replaced, a temporary file left)";
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetTest, ::testing::ValuesIn(TargetTable),
                         [](const auto &info) { return std::string(info.param.name); });

// A signal that ends the program part way through an export takes the temporary file with it.
TEST(EndingSignal, LeavesNoTemporaryFileAndEndsTheProgram)
{
    // Each signal gets its own fresh folders and its own child process, so one run cannot leave
    // anything behind for the next.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        TempDir clips, out;
        fs::create_directory(clips.path("sounds"));
        // The clip holds 1600 bytes of data, all set to 1.
        testwav::writeFile(clips.path("sounds/a.wav"), testwav::canonical(testwav::pcm(1, 8000, 16), Bytes(1600, 1)));
        write(out.path("out.wav"), "old");
        // The signal is raised only in the child, so the test process itself keeps running and
        // judges the child from outside.
        const pid_t pid = ::fork();
        if (pid == 0) {
            PhraseExporter::Request r;
            r.folder = QString::fromStdString(clips.root());
            r.phrase = QStringLiteral("aaaa");
            r.target = QString::fromStdString(out.path("out.wav"));
            // Once the temporary file is being written.
            PhraseExporter::run(r, [signal](int64_t, int64_t) { ::raise(signal); });
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child must die from this very signal. If the export caught it and the child reached
        // _exit(0), the status would be a normal exit and the check fails.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        std::vector<std::string> names;
        for (const auto &item : fs::directory_iterator(out.root()))
            names.push_back(item.path().filename().string());
        // Only out.wav may remain in the folder, so any temporary file left by the interrupted
        // write fails the test.
        EXPECT_EQ(names, std::vector<std::string>{"out.wav"});
        // The old content must be intact, which shows that the interrupted export never replaced
        // the target.
        EXPECT_EQ(readAll(out.path("out.wav")), (Bytes{'o', 'l', 'd'}));
    }
}

} // namespace
