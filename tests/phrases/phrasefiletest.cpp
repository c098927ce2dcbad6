/*
 * Tests the phrase-list file format and its handling on disk: decode and encode between bytes and
 * phrases, then read, write, stamp and setAside on a list inside a folder. The table suites each
 * take rows of a small struct whose name becomes the gtest name. The PhraseFileIo fixture gives
 * each test its own QTemporaryDir and lifts, in TearDown, any folder lock it set. The readList,
 * writeList and setListAside helpers split a path into folder and file name, which is the form
 * PhraseFile takes. Tests that need root, a folder that can be locked, or a private tmpfs skip
 * themselves where these cannot be had.
 */
#include "phrasefile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets gtest print QStrings and lists when a comparison fails.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// Phrases are joined with "|" and the count is added, so that an empty list and a list of one
// empty phrase print differently.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral("|")).toStdString() << "] (" << list.size() << " phrases)";
}
// Prints bytes as spaced hex, so line ends, NULs and non-ASCII bytes show in a failure message.
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.toHex(' ').toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Takes an explicit length, so bytes after an embedded NUL are kept.
QByteArray bytes(const char *s, size_t n)
{
    return QByteArray(s, static_cast<qsizetype>(n));
}
// sizeof a string literal counts its terminating NUL, hence the minus 1. For example,
// B("a\0b\r\n") gives 5 bytes, where strlen would stop after 1.
#define B(literal) bytes(literal, sizeof(literal) - 1)

// Appends raw UTF-16 units one by one, so a test can write a 0 unit, a byte-order mark or the two
// halves of a surrogate pair directly.
QString u16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s += QChar(u);
    return s;
}

// ---- decode ---------------------------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    QByteArray file;
    QStringList phrases;
};

// Prints only the row name, so gtest's parameter output stays short instead of dumping the bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesThePhrasesOfTheFile)
{
    EXPECT_EQ(PhraseFile::decode(GetParam().file), GetParam().phrases);
}

// Each row is a whole file and the exact list it must decode to. Whether the last line ends, and
// with which line end, is part of the row.
INSTANTIATE_TEST_SUITE_P(PhraseFile, Decode, testing::Values(
    DecodeCase{"EmptyFileGivesNoPhrases", B(""), {}},
    DecodeCase{"LastLineWithoutLineEndIsAPhrase", B("a\r\n\r\nb"), {"a", "", "b"}},
    DecodeCase{"FinalCrLfGivesNoExtraPhrase", B("a\r\nb\r\n"), {"a", "b"}},
    DecodeCase{"LoneLineEndIsOneEmptyPhrase", B("\r\n"), {""}},
    DecodeCase{"EmptyLinesAtEndAreKept", B("a\r\n\r\n\r\n"), {"a", "", ""}},
    DecodeCase{"DuplicatesAreKept", B("hello\r\nhello\r\nabc\r\nhello\r\n"), {"hello", "hello", "abc", "hello"}},
    DecodeCase{"LoneLfEndsALine", B("a\nb\n\nc"), {"a", "b", "", "c"}},
    DecodeCase{"LoneCrEndsALine", B("a\rb\r\rc\r"), {"a", "b", "", "c"}},
    DecodeCase{"CrCrLfIsTwoLineEnds", B("a\r\r\nb"), {"a", "", "b"}},
    DecodeCase{"LfCrIsTwoLineEnds", B("a\n\rb"), {"a", "", "b"}},
    DecodeCase{"MixedLineEnds", B("a\r\nb\nc\rd"), {"a", "b", "c", "d"}},
    DecodeCase{"SpacesAndTabsStayInThePhrase", B(" a b \t\r\n"), {" a b \t"}},
    DecodeCase{"NulByteIsKept", B("a\0b\r\n"), {u16({u'a', 0, u'b'})}},
    DecodeCase{"Utf8IsReadAsUtf8", B("caf\xC3\xA9\r\n\xE2\x82\xAC" "5\r\n\xF0\x9F\x8E\xB5"),
               {u16({u'c', u'a', u'f', 0xE9}), u16({0x20AC, u'5'}), u16({0xD83C, 0xDFB5})}},
    DecodeCase{"ByteOrderMarkIsNotPartOfFirstPhrase", B("\xEF\xBB\xBF" "abc\r\nd\r\n"), {"abc", "d"}},
    DecodeCase{"ByteOrderMarkAloneGivesNoPhrases", B("\xEF\xBB\xBF"), {}},
    DecodeCase{"ByteOrderMarkBeforeLineEndGivesEmptyPhrase", B("\xEF\xBB\xBF\r\nx"), {"", "x"}},
    DecodeCase{"ByteOrderMarkIsOnlyDroppedAtTheStart", B("a\r\n\xEF\xBB\xBF" "b"), {"a", u16({0xFEFF, u'b'})}},
    DecodeCase{"InvalidUtf8IsReadAsWindows1252", B("caf\xE9\r\n\x80" "5\r\n"),
               {u16({u'c', u'a', u'f', 0xE9}), u16({0x20AC, u'5'})}},
    // A UTF-8 list with a line typed in a Windows editor: each line is read in its own encoding.
    DecodeCase{"Utf8AndWindows1252LinesEachReadRight", B("caf\xC3\xA9\r\ncaf\xE9\r\n\xE2\x82\xAC\r\n\x80"),
               {u16({u'c', u'a', u'f', 0xE9}), u16({u'c', u'a', u'f', 0xE9}), u16({0x20AC}), u16({0x20AC})}},
    DecodeCase{"OneBadByteMakesOnlyItsLineWindows1252", B("\xC3\xA9\r\n\xE9\xC3\xA9\r\n\xC3\xA9"),
               {u16({0xE9}), u16({0xE9, 0xC3, 0xA9}), u16({0xE9})}},
    DecodeCase{"EveryLineEndSeparatesEncodings", B("\xE9\r\xC3\xA9\n\xE9\r\n\xC3\xA9"),
               {u16({0xE9}), u16({0xE9}), u16({0xE9}), u16({0xE9})}},
    DecodeCase{"Utf8SequenceCutByALineEndIsWindows1252OnBothSides", B("ab\xE2\x82\r\n\xAC"),
               {u16({u'a', u'b', 0xE2, 0x201A}), u16({0xAC})}},
    DecodeCase{"ByteOrderMarkIsDroppedBeforeAWindows1252FirstLine", B("\xEF\xBB\xBF" "caf\xE9\r\ncaf\xC3\xA9"),
               {u16({u'c', u'a', u'f', 0xE9}), u16({u'c', u'a', u'f', 0xE9})}},
    DecodeCase{"ByteOrderMarkIsDroppedFromAWindows1252File", B("\xEF\xBB\xBF" "caf\xE9"), {u16({u'c', u'a', u'f', 0xE9})}},
    DecodeCase{"TruncatedUtf8SequenceIsWindows1252", B("ab\xC3"), {u16({u'a', u'b', 0xC3})}},
    DecodeCase{"OverlongUtf8IsWindows1252", B("\xC0\xAF"), {u16({0xC0, 0xAF})}},
    DecodeCase{"EncodedSurrogateIsWindows1252", B("\xED\xA0\x80"), {u16({0xED, 0xA0, 0x20AC})}},
    DecodeCase{"CodePointAbove10FFFFIsWindows1252", B("\xF4\x90\x80\x80"), {u16({0xF4, 0x0090, 0x20AC, 0x20AC})}}
), [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

// All 256 byte values except CR and LF make 254 bytes with no line end, so they form one line.
// Bytes 0x80 to 0xFF cannot stand alone in UTF-8, so the line as a whole takes the
// byte-for-character reading.
TEST(PhraseFileDecode, EveryWindows1252ByteBecomesItsOwnCharacter)
{
    QByteArray file;
    for (int b = 0; b < 256; ++b) {
        // CR and LF are left out so that the file stays a single line.
        if (b != '\r' && b != '\n')
            file += char(b);
    }
    const QStringList phrases = PhraseFile::decode(file);
    ASSERT_EQ(phrases.size(), 1);
    const QString text = phrases.first();
    ASSERT_EQ(text.size(), 254) << "a byte was dropped or split";

    // Distinct bytes give distinct characters: nothing collapses into a replacement character.
    QSet<QChar> seen(text.begin(), text.end());
    // 254 distinct characters out of 254 bytes means no two bytes were mapped to the same
    // character.
    EXPECT_EQ(seen.size(), 254);
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));

    // Turns a byte value into its index in the text. Bytes above CR move down 2, and bytes 11 and
    // 12 move down 1. For example 0x41 (65) sits at index 63, and 0x0B at index 10.
    const auto at = [&](int byte) { return text.at(byte - (byte > '\r' ? 2 : byte > '\n' ? 1 : 0)).unicode(); };
    EXPECT_EQ(at(0x41), u'A');
    EXPECT_EQ(at(0x80), 0x20AC); // euro sign
    EXPECT_EQ(at(0x8A), 0x0160); // S with caron
    EXPECT_EQ(at(0x92), 0x2019); // right single quote, the usual apostrophe from Windows editors
    EXPECT_EQ(at(0x9F), 0x0178); // Y with diaeresis
    EXPECT_EQ(at(0xA0), 0x00A0);
    EXPECT_EQ(at(0xE9), 0x00E9); // e with acute
    EXPECT_EQ(at(0xFF), 0x00FF);
    // The five bytes that Windows-1252 leaves undefined still give a character each.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(at(b), b) << "byte 0x" << std::hex << b;
}

// ---- encode ---------------------------------------------------------------------------------------

struct EncodeCase {
    const char *name;
    QStringList phrases;
    QByteArray file;
};

void PrintTo(const EncodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesOneCrLfLinePerPhrase)
{
    // Compares the exact bytes, so line ends, the final line end and any leading mark must all
    // match.
    EXPECT_EQ(PhraseFile::encode(GetParam().phrases), GetParam().file);
}

// Every phrase is followed by CR LF, the last one included, so no phrases give 0 bytes and one
// empty phrase gives exactly CR LF. A CR LF pair inside a phrase turns into one space, and so does
// a lone CR or LF.
INSTANTIATE_TEST_SUITE_P(PhraseFile, Encode, testing::Values(
    EncodeCase{"NoPhrasesGiveZeroBytes", {}, B("")},
    EncodeCase{"EmptyPhraseIsAnEmptyLine", {""}, B("\r\n")},
    EncodeCase{"LastPhraseEndsWithCrLf", {"a", "", "b"}, B("a\r\n\r\nb\r\n")},
    EncodeCase{"DuplicatesAreWritten", {"x", "x"}, B("x\r\nx\r\n")},
    EncodeCase{"NonAsciiIsUtf8WithoutByteOrderMark", {u16({u'c', u'a', u'f', 0xE9}), u16({0x20AC, 0xD83C, 0xDFB5})},
               B("caf\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x8E\xB5\r\n")},
    EncodeCase{"LineBreakInsideAPhraseBecomesOneSpace", {"a\r\nb", "c\nd\re", "\r\n"}, B("a b\r\nc d e\r\n \r\n")}
), [](const testing::TestParamInfo<EncodeCase> &info) { return std::string(info.param.name); });

// The file is already in the form encode writes: CR LF after every line, UTF-8, no mark. Decoding
// and encoding it again must therefore reproduce it byte for byte.
TEST(PhraseFileRoundTrip, CanonicalFileKeepsItsBytes)
{
    const QByteArray file = B("hello\r\n\r\nabc\r\nhello\r\ncaf\xC3\xA9 \xE2\x82\xAC\r\n 2026 \r\n");
    EXPECT_EQ(PhraseFile::encode(PhraseFile::decode(file)), file);
}

TEST(PhraseFileRoundTrip, PhrasesComeBackAsTheyWere)
{
    // The list has empty phrases at both ends, a duplicate, spaces at both ends of a phrase, a
    // lone U+FEFF that is not first, and a code point Windows-1252 leaves undefined. All must
    // survive being written and read back.
    const QStringList phrases = {"", "a", "", "a", u16({0xE9, 0x20AC, 0x0081}), " x ", u16({0xFEFF}), ""};
    EXPECT_EQ(PhraseFile::decode(PhraseFile::encode(phrases)), phrases);
}

TEST(PhraseFileRoundTrip, AFirstPhraseOpeningWithAByteOrderMarkKeepsIt)
{
    const QStringList phrases = {u16({0xFEFF}) + "a", "b"};
    // decode drops a mark at the very start of a file. So encode must write the file in a way that
    // keeps this phrase's leading U+FEFF after decoding.
    EXPECT_EQ(PhraseFile::decode(PhraseFile::encode(phrases)), phrases);
    // The same care applies only where it is needed: a plain first phrase is written without any
    // mark.
    EXPECT_EQ(PhraseFile::encode({"a"}), B("a\r\n")) << "no mark where none is needed";
}

TEST(PhraseFileRoundTrip, Windows1252FileReadsBackFromUtf8AfterSave)
{
    const QStringList fromWindows = PhraseFile::decode(B("caf\xE9\r\n\x93" "hi\x94\r\n\x81\r\n"));
    // Lines read as Windows-1252 become ordinary Unicode, and encode writes them as UTF-8. Reading
    // that file back gives the same list.
    EXPECT_EQ(PhraseFile::decode(PhraseFile::encode(fromWindows)), fromWindows);
    // The quote bytes from the Windows file become multi-byte UTF-8, so the saved file differs
    // from the original bytes while the phrases stay the same.
    EXPECT_EQ(PhraseFile::encode(fromWindows), B("caf\xC3\xA9\r\n\xE2\x80\x9Chi\xE2\x80\x9D\r\n\xC2\x81\r\n"));
}

// 70000 phrases cross both 32767 and 65536, so a line count or index held in 16 bits would lose or
// repeat phrases.
TEST(PhraseFileRoundTrip, MoreThan32767LinesAreAllKept)
{
    QStringList phrases;
    for (int i = 0; i < 70000; ++i)
        phrases.append(QString::number(i));
    const QByteArray file = PhraseFile::encode(phrases);
    const QStringList back = PhraseFile::decode(file);
    ASSERT_EQ(back.size(), 70000);
    EXPECT_EQ(back.at(32767), "32767");
    EXPECT_EQ(back.at(65536), "65536");
    EXPECT_EQ(back.last(), "69999");
}

// ---- read and write -------------------------------------------------------------------------------

// The list file by its path, as these tests name it: the folder is the one it is in.
std::optional<QStringList> readList(const QString &path, QString *error = nullptr)
{
    // Only the Read status yields phrases. Missing, Cut and Unreadable all give nullopt. The error
    // text is written only on failure, so a caller's string survives a successful read.
    const QFileInfo file(path);
    const PhraseFile::Loaded loaded = PhraseFile::read(file.path(), file.fileName());
    if (loaded.status == PhraseFile::Loaded::Status::Read)
        return loaded.phrases;
    if (error)
        *error = loaded.message;
    return std::nullopt;
}
bool writeList(const QString &path, const QStringList &phrases, QString *error = nullptr)
{
    const QFileInfo file(path);
    return PhraseFile::write(file.path(), file.fileName(), phrases, error);
}
// PhraseFile::setAside returns just the new name, and this helper joins it onto the folder, e.g.
// folder + "/list.txt.unreadable".
std::optional<QString> setListAside(const QString &path, QString *error = nullptr)
{
    const QFileInfo file(path);
    const std::optional<QString> aside = PhraseFile::setAside(file.path(), file.fileName(), error);
    return aside ? std::optional(file.path() + u'/' + *aside) : std::nullopt;
}
QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}
// Does the same as PhraseFileIo::put for table-row lambdas, which have no fixture. A failed ASSERT
// returns only from this helper, but the test is still marked failed.
void putFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

class PhraseFileIo : public testing::Test
{
protected:
    // Every test works inside m_dir, so a temporary folder that could not be made stops the test
    // before it begins.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static void put(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(content), content.size());
    }
    static QByteArray get(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened gives a marker instead of empty bytes, so it can never pass
        // for an empty list.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    static QStringList entries(const QString &dir)
    {
        // Hidden and system entries are listed too, so a leftover dot-named temporary file, a FIFO
        // or a socket shows up in the comparisons.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Makes `folder` refuse new and renamed entries: by permission bits for an ordinary user, by the
    // immutable attribute for root (who ignores the bits). False where neither can be had or the lock
    // does not hold; TearDown lifts it, so the temporary folder can go.
    bool lockFolder(const QString &folder)
    {
        // The lock is set first and probed after, because only a failed attempt to create a file
        // shows that it holds.
        if (!setFolderLock(folder, true))
            return false;
        // Recorded before the probe, so TearDown lifts the lock even when the probe finds it does
        // not hold.
        m_locked.append(folder);
        // Check the lock really holds before trusting a result.
        if (QFile probe(folder + "/probe"); probe.open(QIODevice::WriteOnly)) {
            // Creating the probe succeeded, which means the lock did not hold. The probe is
            // removed so it cannot affect later entry listings.
            probe.remove();
            return false;
        }
        return true;
    }

    // Lifts every lock that was set, so QTemporaryDir can delete the folders when the fixture
    // ends.
    void TearDown() override
    {
        for (const QString &folder : std::as_const(m_locked))
            setFolderLock(folder, false);
    }

    QTemporaryDir m_dir;

private:
    // Locking leaves the owner only read and search. Unlocking restores owner read, write and
    // search, and grants nothing to group or others. For root, chattr's exit code decides, and a
    // chattr that cannot be started is not 0, so it counts as failure.
    static bool setFolderLock(const QString &folder, bool on)
    {
        if (geteuid() != 0) {
            return QFile::setPermissions(folder, on ? QFile::ReadOwner | QFile::ExeOwner
                                                    : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return QProcess::execute("chattr", {on ? "+i" : "-i", folder}) == 0;
    }

    QStringList m_locked;
};

TEST_F(PhraseFileIo, ReadGivesThePhrasesOfTheFile)
{
    put(path("list.txt"), B("hello\r\n\r\nabc"));
    QString error = "untouched";
    EXPECT_EQ(readList(path("list.txt"), &error), QStringList({"hello", "", "abc"}));
    // The error text was not written, since the read succeeded.
    EXPECT_EQ(error, "untouched");
}

TEST_F(PhraseFileIo, ReadOfZeroByteFileGivesAnEmptyList)
{
    // An empty QByteArray writes a zero-byte file.
    put(path("list.txt"), {});
    const auto phrases = readList(path("list.txt"));
    ASSERT_TRUE(phrases.has_value());
    EXPECT_TRUE(phrases->isEmpty());
}

TEST_F(PhraseFileIo, AMissingListIsNoFailure)
{
    const PhraseFile::Loaded loaded = PhraseFile::read(m_dir.path(), "list.txt");
    EXPECT_EQ(loaded.status, PhraseFile::Loaded::Status::Missing);
    EXPECT_TRUE(loaded.phrases.isEmpty());
    // A missing list is an ordinary state, so it has an empty message and no notice.
    EXPECT_TRUE(loaded.message.isEmpty()) << loaded.message.toStdString();
}

TEST_F(PhraseFileIo, ReadFailuresGiveNothingAndSayWhichFile)
{
    put(path("plain"), "x\r\n");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // One path is a folder, and the other has a regular file where a folder should be. Both fail
    // for reasons other than permissions, so they fail for root too.
    const QString unreadable[] = {
        path("folder"),           // a folder, not a file
        path("plain/list.txt"),   // beneath a regular file
    };
    for (const QString &p : unreadable) {
        SCOPED_TRACE(p.toStdString());
        QString error;
        EXPECT_EQ(readList(p, &error), std::nullopt);
        EXPECT_TRUE(error.contains(nameOf(p))) << error.toStdString();
        // The same failure must also work when the caller asks for no error text.
        EXPECT_FALSE(readList(p).has_value()) << "no error text asked for";
    }
}

// Otherwise the damage would become permanent at the next save: a mixed list must come back as clean UTF-8.
TEST_F(PhraseFileIo, MixedEncodingListSavesBackAsUtf8WithoutDamage)
{
    // The file mixes UTF-8 lines with lines in Windows-1252. After a save, each line must be in
    // UTF-8 with the same characters it was read as.
    put(path("list.txt"), B("caf\xC3\xA9\r\ncaf\xE9\r\n\x93hi\x94\r\n\xE2\x82\xAC 5"));
    const auto phrases = readList(path("list.txt"));
    ASSERT_TRUE(phrases.has_value());
    ASSERT_TRUE(writeList(path("list.txt"), *phrases));
    EXPECT_EQ(get(path("list.txt")),
              B("caf\xC3\xA9\r\ncaf\xC3\xA9\r\n\xE2\x80\x9Chi\xE2\x80\x9D\r\n\xE2\x82\xAC 5\r\n"));
    EXPECT_EQ(readList(path("list.txt")), phrases);
}

TEST_F(PhraseFileIo, WriteCreatesTheFileWithOneCrLfLinePerPhrase)
{
    QString error;
    ASSERT_TRUE(writeList(path("list.txt"), {"hello", "", "caf\u00e9"}, &error)) << error.toStdString();
    EXPECT_EQ(get(path("list.txt")), B("hello\r\n\r\ncaf\xC3\xA9\r\n"));
    // No temporary file may be left beside the list once the write has finished.
    EXPECT_EQ(entries(m_dir.path()), QStringList({"list.txt"})) << "no temporary file left beside it";
}

TEST_F(PhraseFileIo, WriteReplacesALongerFileWholly)
{
    put(path("list.txt"), B("a much longer old list\r\nwith two lines\r\n"));
    ASSERT_TRUE(writeList(path("list.txt"), {"p"}));
    EXPECT_EQ(get(path("list.txt")), B("p\r\n"));

    // An empty list must leave an existing file of 0 bytes, not delete the file.
    ASSERT_TRUE(writeList(path("list.txt"), {}));
    EXPECT_TRUE(QFile::exists(path("list.txt")));
    EXPECT_EQ(get(path("list.txt")), QByteArray()) << "an empty list is a zero-byte file";
}

TEST_F(PhraseFileIo, WriteKeepsTheOldFilesPermissions)
{
    put(path("list.txt"), "old\r\n");
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path("list.txt"), perms));
    ASSERT_TRUE(writeList(path("list.txt"), {"new"}));
    // QFile reports the "user" permission bits (0x0700) for whoever runs the test. The 0x7077 mask
    // drops them and compares only the owner, group and other bits.
    EXPECT_EQ(QFile::permissions(path("list.txt")) & 0x7077, perms & 0x7077);
}

TEST_F(PhraseFileIo, SavingTheSameListTwiceGivesTheSameBytes)
{
    const QStringList phrases = {"abc", "", "abc", "2026", "\u00e9t\u00e9"};
    ASSERT_TRUE(writeList(path("list.txt"), phrases));
    const QByteArray first = get(path("list.txt"));
    // The second save writes what was read back. Byte-identical output shows that the write and
    // read pair is stable.
    ASSERT_TRUE(writeList(path("list.txt"), *readList(path("list.txt"))));
    EXPECT_EQ(get(path("list.txt")), first);
}

// ---- lists beyond the limits a list takes --------------------------------------------------------

struct LimitCase {
    const char *name;
    std::function<void(const QString &path)> make;
    int phrases;                // loaded
    // Only the size and the first 20 characters of these phrases are compared, which keeps failure
    // messages short.
    QString first, last;        // the first and last phrase loaded
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ListBeyondALimit : public PhraseFileIo, public testing::WithParamInterface<LimitCase> {};

// Every row ends in status Cut. The message must name both the file and the number of phrases
// loaded.
TEST_P(ListBeyondALimit, LoadsItsFirstPhrasesAndSaysSo)
{
    const LimitCase &c = GetParam();
    c.make(path("list.txt"));
    const PhraseFile::Loaded loaded = PhraseFile::read(m_dir.path(), "list.txt");
    EXPECT_EQ(loaded.status, PhraseFile::Loaded::Status::Cut);
    ASSERT_EQ(loaded.phrases.size(), c.phrases);
    EXPECT_EQ(loaded.phrases.first().left(20), c.first.left(20));
    EXPECT_EQ(loaded.phrases.first().size(), c.first.size());
    EXPECT_EQ(loaded.phrases.last().size(), c.last.size());
    EXPECT_EQ(loaded.phrases.last().left(20), c.last.left(20));
    EXPECT_TRUE(loaded.message.contains("list.txt")) << loaded.message.toStdString();
    EXPECT_TRUE(loaded.message.contains(QString::number(c.phrases))) << loaded.message.toStdString();
}

// For 40000 lines, 32767 load and the last is "32766". A 40000-character line is cut, but its line
// stays a phrase and "end" still follows it. 200000 é are cut to 32767 é. The emoji row is 32766 x
// followed by a character of two UTF-16 units, so 32768 units in all; the character is dropped
// whole and 32766 remain. Truncating the file out to 200 MiB (200 << 20 bytes) pads the second
// line's end with NULs, so a third line of NULs forms and is cut to 32767.
INSTANTIATE_TEST_SUITE_P(PhraseFile, ListBeyondALimit, testing::Values(
    LimitCase{"MoreThan32767Lines",
              [](const QString &p) {
                  QStringList phrases;
                  for (int i = 0; i < 40000; ++i)
                      phrases.append(QString::number(i));
                  ASSERT_TRUE(writeList(p, phrases));
              },
              32767, "0", "32766"},
    LimitCase{"ALineLongerThanAnEditBoxTakes",
              [](const QString &p) { ASSERT_TRUE(writeList(p, {"short", QString(40000, u'x'), "end"})); },
              3, "short", "end"},
    LimitCase{"AVeryLongUtf8LineStaysUtf8",
              [](const QString &p) { ASSERT_TRUE(writeList(p, {QString(200000, QChar(u'\u00e9')), "end"})); },
              2, QString(32767, QChar(u'\u00e9')), "end"},
    LimitCase{"AnEmojiIsNotCutInHalf",
              [](const QString &p) {
                  ASSERT_TRUE(writeList(p, {QString(32766, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80")}));
              },
              1, QString(32766, u'x'), QString(32766, u'x')},
    // Sparse: 200 MB that take no room on the disk, one line of NULs after two short ones.
    LimitCase{"MoreBytesThanAListTakes",
              [](const QString &p) {
                  putFile(p, "first\r\nsecond\r\n");
                  ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), off_t{200} << 20), 0);
              },
              3, "first", QString(32767, QChar())}
), [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST_F(PhraseFileIo, AListJustWithinEveryLimitIsReadWhole)
{
    QStringList phrases;
    // The first phrase is exactly MaxPhraseLength euro signs, 3 bytes each in UTF-8, and there are
    // exactly MaxPhrases phrases. That puts the list at the edge of the phrase count, the phrase
    // length and the size in bytes all at once.
    for (int i = 0; i < PhraseFile::MaxPhrases; ++i)
        phrases.append(QString(i == 0 ? PhraseFile::MaxPhraseLength : 20, QChar(u'\u20ac')));
    ASSERT_TRUE(writeList(path("list.txt"), phrases));
    const PhraseFile::Loaded loaded = PhraseFile::read(m_dir.path(), "list.txt");
    EXPECT_EQ(loaded.status, PhraseFile::Loaded::Status::Read) << loaded.message.toStdString();
    // Compared with == under EXPECT_TRUE, so a failure does not print tens of thousands of
    // phrases.
    EXPECT_TRUE(loaded.phrases == phrases);
}

// The longest list the window can save: every phrase of 501 characters, each of four bytes.
TEST(PhraseFileLimits, TheFullestListTheProgramSavesIsWithinTheByteLimit)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QStringList phrases(PhraseFile::MaxPhrases, emoji.repeated(501));
    // Each phrase takes 501 × 4 = 2004 bytes plus CR LF, times MaxPhrases. That total must still
    // be within MaxBytes, or the program could save a list it would then cut on reading.
    EXPECT_LE(PhraseFile::encode(phrases).size(), PhraseFile::MaxBytes);
}

TEST_F(PhraseFileIo, AListLargerThanItCouldReadBackIsNotWritten)
{
    put(path("list.txt"), "kept\r\n");
    // 2100 lines of 32767 bytes plus CR LF come to about 68.8 million bytes. The refusal must say
    // "MiB", and the old list must keep its bytes.
    const QStringList phrases(2100, QString(32767, u'x')); // 69 MB
    QString error;
    EXPECT_FALSE(writeList(path("list.txt"), phrases, &error));
    EXPECT_TRUE(error.contains("MiB")) << error.toStdString();
    EXPECT_EQ(get(path("list.txt")), "kept\r\n");
}

// ---- what stands at the list's name ---------------------------------------------------------------

// Anything but a regular file in the folder is refused at once (a pipe never holds the read), and
// a link is followed only while it stays in the folder.
struct StandingCase {
    const char *name;
    std::function<void(const QString &folder, const QString &outside)> make;
    PhraseFile::Loaded::Status status;
    // An empty string is contained in any message, so rows with "" pass the message check whatever
    // the message says.
    const char *said; // in the message; empty: no message
};

void PrintTo(const StandingCase &c, std::ostream *os)
{
    *os << c.name;
}

class WhatStandsAtTheName : public PhraseFileIo, public testing::WithParamInterface<StandingCase> {};

TEST_P(WhatStandsAtTheName, IsReadOnlyWhenARegularFileInTheFolder)
{
    const StandingCase &c = GetParam();
    // clips is the list's folder. elsewhere holds a file outside it, which some rows' links lead
    // to.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("clips"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("elsewhere"));
    put(path("elsewhere/profile"), "secret\n");
    c.make(path("clips"), path("elsewhere"));

    const PhraseFile::Loaded loaded = PhraseFile::read(path("clips"), "list.txt");
    EXPECT_EQ(loaded.status, c.status) << loaded.message.toStdString();
    EXPECT_TRUE(loaded.message.contains(QString::fromUtf8(c.said))) << loaded.message.toStdString();
    // Only a read that succeeded may return phrases; every refused read gives an empty list.
    if (c.status == PhraseFile::Loaded::Status::Read)
        EXPECT_EQ(loaded.phrases, QStringList({"inside"}));
    else
        EXPECT_TRUE(loaded.phrases.isEmpty());
}

// The rows cover a FIFO, reached both directly and through a link in the folder, which is refused
// without waiting for a writer. Links to a device, to a file outside by absolute path and to one
// by a relative path are refused, with the message naming the target. A link inside the folder is
// read. A link to a name that does not exist counts as Missing.
INSTANTIATE_TEST_SUITE_P(PhraseFile, WhatStandsAtTheName, testing::Values(
    StandingCase{"Pipe",
                 [](const QString &f, const QString &) {
                     ASSERT_EQ(::mkfifo(QFile::encodeName(f + "/list.txt").constData(), 0600), 0);
                 },
                 PhraseFile::Loaded::Status::Unreadable, "not a regular file"},
    StandingCase{"PipeThroughALinkInTheFolder",
                 [](const QString &f, const QString &) {
                     ASSERT_EQ(::mkfifo(QFile::encodeName(f + "/fifo").constData(), 0600), 0);
                     ASSERT_TRUE(QFile::link("fifo", f + "/list.txt"));
                 },
                 PhraseFile::Loaded::Status::Unreadable, "not a regular file"},
    StandingCase{"LinkToADevice",
                 [](const QString &f, const QString &) { ASSERT_TRUE(QFile::link("/dev/zero", f + "/list.txt")); },
                 PhraseFile::Loaded::Status::Unreadable, "/dev/zero"},
    StandingCase{"LinkToAFileElsewhere",
                 [](const QString &f, const QString &o) { ASSERT_TRUE(QFile::link(o + "/profile", f + "/list.txt")); },
                 PhraseFile::Loaded::Status::Unreadable, "outside the clip folder"},
    StandingCase{"RelativeLinkOutOfTheFolder",
                 [](const QString &f, const QString &) {
                     ASSERT_TRUE(QFile::link("../elsewhere/profile", f + "/list.txt"));
                 },
                 PhraseFile::Loaded::Status::Unreadable, "elsewhere/profile"},
    StandingCase{"LinkThatStaysInTheFolder",
                 [](const QString &f, const QString &) {
                     putFile(f + "/phrases.txt", "inside\r\n");
                     ASSERT_TRUE(QFile::link("phrases.txt", f + "/list.txt"));
                 },
                 PhraseFile::Loaded::Status::Read, ""},
    StandingCase{"LinkToNothingInTheFolder",
                 [](const QString &f, const QString &) { ASSERT_TRUE(QFile::link("gone.txt", f + "/list.txt")); },
                 PhraseFile::Loaded::Status::Missing, ""}
), [](const testing::TestParamInfo<StandingCase> &info) { return std::string(info.param.name); });

// Save through a link: nothing outside the folder is written or made, and a link inside works.
struct LinkSaveCase {
    const char *name;
    const char *link;    // what "clips/list.txt" points to
    bool written;
    const char *changed; // the file that holds the new list, relative to the test folder; or none
};

void PrintTo(const LinkSaveCase &c, std::ostream *os)
{
    *os << c.name;
}

class SaveThroughALink : public PhraseFileIo, public testing::WithParamInterface<LinkSaveCase> {};

TEST_P(SaveThroughALink, NeverWritesOutsideTheFolder)
{
    const LinkSaveCase &c = GetParam();
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("clips"));
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("elsewhere"));
    put(path("elsewhere/profile"), "secret\n");
    put(path("clips/phrases.txt"), "old\r\n");
    ASSERT_TRUE(QFile::link(c.link, path("clips/list.txt")));
    // A link inside clips that itself leads out of the folder. One row points list.txt at it, so a
    // save must follow the whole chain before it decides.
    ASSERT_TRUE(QFile::link("../elsewhere/profile", path("clips/hop")));
    // Recorded so the test can show afterwards that the save created nothing in elsewhere, not
    // even a temporary file.
    const QStringList before = entries(path("elsewhere"));

    QString error;
    EXPECT_EQ(PhraseFile::write(path("clips"), "list.txt", {"new"}, &error), c.written) << error.toStdString();
    if (c.written) {
        EXPECT_EQ(get(path(c.changed)), "new\r\n");
        // A save through a link inside the folder writes the target file and leaves the link in
        // place, not replaced by a regular file.
        EXPECT_TRUE(QFileInfo(path("clips/list.txt")).isSymLink()) << "the link stays a link";
    } else {
        EXPECT_TRUE(error.contains("outside the clip folder")) << error.toStdString();
        EXPECT_TRUE(error.contains("list.txt")) << error.toStdString();
        EXPECT_EQ(get(path("clips/phrases.txt")), "old\r\n");
    }
    EXPECT_EQ(get(path("elsewhere/profile")), "secret\n");
    EXPECT_EQ(entries(path("elsewhere")), before) << "nothing made outside";
}

// Refused rows cover a target outside that exists, one that does not yet exist, a chain that leads
// out through hop, an absolute path into a folder that does not exist, and a link to itself. Only
// the link to phrases.txt is written.
INSTANTIATE_TEST_SUITE_P(PhraseFile, SaveThroughALink, testing::Values(
    LinkSaveCase{"ToAFileElsewhere", "../elsewhere/profile", false, nullptr},
    LinkSaveCase{"ToNothingElsewhere", "../elsewhere/new-file", false, nullptr},
    LinkSaveCase{"ThroughALinkInTheFolderThatLeadsOut", "hop", false, nullptr},
    LinkSaveCase{"ToAFolderThatIsNotThere", "/nonexistent-folder/list.txt", false, nullptr},
    LinkSaveCase{"InALoop", "list.txt", false, nullptr},
    LinkSaveCase{"ToAFileInTheFolder", "phrases.txt", true, "clips/phrases.txt"}
), [](const testing::TestParamInfo<LinkSaveCase> &info) { return std::string(info.param.name); });

TEST_F(PhraseFileIo, StampChangesWithEveryWriteByAnyone)
{
    // With no file at the name, the stamp says it does not exist.
    EXPECT_FALSE(PhraseFile::stamp(m_dir.path(), "list.txt").exists);
    put(path("list.txt"), "a\r\n");
    const PhraseFile::Stamp first = PhraseFile::stamp(m_dir.path(), "list.txt");
    EXPECT_TRUE(first.exists);
    // Two stamps of an unchanged file compare equal.
    EXPECT_EQ(PhraseFile::stamp(m_dir.path(), "list.txt"), first);
    QFile appender(path("list.txt"));
    ASSERT_TRUE(appender.open(QIODevice::Append));
    appender.write("b\r\n");
    appender.close();
    // Appending changes both size and content, so the stamp must change.
    EXPECT_NE(PhraseFile::stamp(m_dir.path(), "list.txt"), first) << "appended";
    const PhraseFile::Stamp second = PhraseFile::stamp(m_dir.path(), "list.txt");
    ASSERT_TRUE(writeList(path("list.txt"), {"a", "b"}));
    // After the append the file holds "a\r\nb\r\n", 6 bytes, and the save writes the same 6 bytes.
    // So the stamp has to show a replaced file even when its size and content are unchanged.
    EXPECT_NE(PhraseFile::stamp(m_dir.path(), "list.txt"), second) << "replaced by a file of the same size";
}

TEST_F(PhraseFileIo, WriteWhereNoFileCanBeMadeFailsWithAMessage)
{
    put(path("plain"), "x\r\n");
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("folder/inside"));
    const QString unwritable[] = {
        path("plain/list.txt"),  // beneath a regular file: fails for root too
        path("nowhere/list.txt"),// in a folder that does not exist
        path("folder"),          // a folder of that name is in the way
    };
    for (const QString &p : unwritable) {
        SCOPED_TRACE(p.toStdString());
        QString error;
        EXPECT_FALSE(writeList(p, {"a", "b"}, &error));
        EXPECT_TRUE(error.contains(nameOf(p))) << error.toStdString();
    }
    // A failed write must not disturb what stood in the way: the file keeps its bytes and the
    // folder keeps its one entry.
    EXPECT_EQ(get(path("plain")), "x\r\n");
    EXPECT_EQ(entries(path("folder")), QStringList({"inside"}));
    // No temporary file is left at the top level after any of the three failures.
    EXPECT_EQ(entries(m_dir.path()), QStringList({"folder", "plain"})) << "nothing left behind";
}

// A disk that fills up in the middle of a save: the new bytes stop at a file size limit, which
// holds for root too. The old list must come through byte for byte, and the notice must name the
// cause the system gave, not "Unknown error".
TEST_F(PhraseFileIo, WriteThatRunsOutOfSpaceLeavesTheOldFileUntouched)
{
    const QByteArray old = B("old one\r\n\r\nold two\r\n");
    put(path("list.txt"), old);
    // The text the system gives for EFBIG. The error message must quote it, so that a write cut
    // short by the size limit is named by its real cause.
    const QString cause = QString::fromLocal8Bit(std::strerror(EFBIG));
    struct Case {
        const char *name;
        rlim_t limit;
        int lines;
    };
    const Case cases[] = {
        {"nothing fits: the first byte is refused", 0, 20},
        {"a small list is cut short part way", 64, 20},
        {"a large list is cut short part way", 4096, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList big;
        for (int i = 0; i < c.lines; ++i)
            big.append(QStringLiteral("a phrase long enough to pass the limit %1").arg(i));
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered, so the saved limit can be put back without privilege.
        small.rlim_cur = c.limit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing us
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool written = writeList(path("list.txt"), big, &error);
        // Restored right after the write, so the checks below read and list the folder with no
        // size limit in force.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_FALSE(written);
        EXPECT_TRUE(error.contains(nameOf(path("list.txt")))) << error.toStdString();
        EXPECT_TRUE(error.contains(cause)) << error.toStdString();
        EXPECT_EQ(get(path("list.txt")), old);
        // Even after a partial write, the only entry left is the untouched list.
        EXPECT_EQ(entries(m_dir.path()), QStringList({"list.txt"})) << "the half-written file is gone";
    }
}

// Runs `body` in a child process whose private mount namespace has a fresh tmpfs of `options` over
// `dir`; the mount goes with the child, whatever happens. Root gets the namespace directly, anyone
// else through a user namespace. Returns what the body returned, or nullopt when no namespace or
// mount can be had here.
std::optional<QByteArray> inPrivateTmpfs(const QString &dir, const char *options,
                                         const std::function<QByteArray()> &body)
{
    // The child writes the body's bytes into this pipe, and the parent reads them, because
    // assertions made in the child never reach the parent's gtest.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    // Taken before the fork. In a new user namespace, getuid returns the overflow id until uid_map
    // has been written, so the ids must be known beforehand.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        const auto put = [](const char *file, const QByteArray &text) {
            QFile f(QString::fromLatin1(file));
            return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        };
        // Root can get a mount namespace directly. Any other user needs a new user namespace
        // alongside it.
        bool ready = unshare(CLONE_NEWNS) == 0;
        if (!ready && unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // The kernel refuses an unprivileged gid_map write until setgroups is denied. Each map
            // links the user's own id to itself, so files on the tmpfs keep the test user as
            // owner.
            ready = put("/proc/self/setgroups", "deny")
                && put("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
                && put("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
        }
        // Private first, so the new mount cannot spread back to the namespace the tests run in.
        ready = ready && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
        // 77 tells the parent that no namespace or mount could be had, and the parent turns it
        // into nullopt, which makes the test skip.
        if (!ready)
            _exit(77);
        const QByteArray result = body();
        qsizetype done = 0;
        // Loops because a pipe write may take only part of the bytes. A write that fails or writes
        // nothing ends the child with status 1.
        while (done < result.size()) {
            const ssize_t n = ::write(pipeEnds[1], result.constData() + done, size_t(result.size() - done));
            if (n <= 0)
                _exit(1);
            done += n;
        }
        _exit(0); // no exit handlers, no test teardown: they belong to the parent
    }
    // The parent closes its write end so that the read below sees end of file once the child has
    // exited.
    close(pipeEnds[1]);
    QByteArray result;
    char chunk[4096];
    // Reads until end of file. An interrupted read is retried, and any other error keeps whatever
    // was already read.
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(chunk, n);
    }
    close(pipeEnds[0]);
    int status = 0;
    // The wait is retried when interrupted, so the child is always reaped and its status is real.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    // Any status other than 0 or 77 fails the test, but the bytes read so far are still returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return result;
}

// A real disk that fills up part way through the save: a small tmpfs holding the old list.
TEST_F(PhraseFileIo, WriteToADiskThatFillsUpNamesTheCauseAndKeepsTheOldFile)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("disk"));
    const QString disk = path("disk");
    const QString file = disk + "/list.txt";
    const QByteArray old = B("old one\r\nold two\r\n");
    QStringList big;
    // Each line is about 38 characters, a number of up to four digits and CR LF, so about 42
    // bytes. 5000 of them come to about 210 KB, well past the 64 KiB disk, so the write fails part
    // way.
    for (int i = 0; i < 5000; ++i)
        big.append(QStringLiteral("a phrase long enough to fill the disk %1").arg(i));

    const auto report = inPrivateTmpfs(disk, "size=64k", [&] {
        // The child's results travel back through a QDataStream, in the same order the parent
        // reads them.
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        QFile f(file);
        // If the old list itself cannot be written, the child returns empty bytes. The parent's
        // stream then fails its status check and reports the setup failure.
        if (!f.open(QIODevice::WriteOnly) || f.write(old) != old.size())
            return out;
        f.close();
        QString error;
        const bool written = writeList(file, big, &error);
        stream << written << error << get(file) << entries(disk);
        return out;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace for a small tmpfs here";

    QDataStream stream(*report);
    // Starts true, so that written can only read as false if the stream really delivered it.
    bool written = true;
    QString error;
    QByteArray after;
    QStringList left;
    stream >> written >> error >> after >> left;
    ASSERT_EQ(stream.status(), QDataStream::Ok) << "the child could not set up the old list";
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(nameOf(file))) << error.toStdString();
    // The message must quote the system's text for ENOSPC, the cause the full disk gives.
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.toStdString();
    EXPECT_EQ(after, old);
    EXPECT_EQ(left, QStringList({"list.txt"})) << "the half-written file is gone";
}

// A folder that refuses new files. Skipped where none can be had.
TEST_F(PhraseFileIo, WriteIntoReadOnlyFolderLeavesTheOldFileUntouched)
{
    const QString folder = path("ro");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("ro"));
    const QString file = folder + "/list.txt";
    const QByteArray old = B("kept\r\n");
    put(file, old);
    if (!lockFolder(folder))
        GTEST_SKIP() << "cannot make a folder read-only here";

    QString error;
    // The file itself stays writable; only the folder is locked. A save that writes a new file and
    // renames it over the old one must therefore fail.
    EXPECT_FALSE(writeList(file, {"new", "list"}, &error));
    EXPECT_TRUE(error.contains(nameOf(file))) << error.toStdString();
    EXPECT_EQ(get(file), old);
    // The locked folder must still hold just the list, with no temporary file.
    EXPECT_EQ(entries(folder), QStringList({"list.txt"}));
}

// ---- setting an unreadable list aside ---------------------------------------------------------------

// What stands at "list.txt" when it cannot be read. A file that only its owner may write reads fine
// for root, so that row is skipped there.
enum class Unreadable { WriteOnlyFile, Folder };

struct UnreadableCase {
    const char *name;
    Unreadable kind;
};

void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreadableList : public PhraseFileIo, public testing::WithParamInterface<UnreadableCase> {};

// The window's flow when the list could not be read at start: the next save first sets the old one
// aside, so what could not be shown is not lost.
TEST_P(UnreadableList, IsSetAsideAndTheNextSaveKeepsItsBytes)
{
    const QString list = path("list.txt");
    const QByteArray old = B("old list\r\ncaf\xE9\r\n");
    if (GetParam().kind == Unreadable::WriteOnlyFile) {
        put(list, old);
        // The owner may only write, so an ordinary user cannot open the file for reading.
        ASSERT_TRUE(QFile::setPermissions(list, QFile::WriteOwner));
    } else {
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("list.txt"));
        put(list + "/note.txt", old);
    }
    QString error;
    // Root can read the file whatever its mode. Only the file row may succeed here, and that row
    // is skipped.
    if (readList(list, &error)) {
        ASSERT_EQ(GetParam().kind, Unreadable::WriteOnlyFile);
        GTEST_SKIP() << "this user reads files whatever their mode";
    }
    // The window tells "there but unreadable" from "missing" by this, and says so in its notice.
    EXPECT_TRUE(QFileInfo::exists(list));
    EXPECT_TRUE(error.contains(nameOf(list))) << error.toStdString();
    // The message must not say "not found", so the window can tell a list that is present but
    // unreadable from one that is missing.
    EXPECT_FALSE(error.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << error.toStdString();

    const std::optional<QString> aside = setListAside(list, &error);
    ASSERT_TRUE(aside.has_value()) << error.toStdString();
    // With no name taken, the list goes to its own name followed by ".unreadable".
    EXPECT_EQ(*aside, list + ".unreadable");
    ASSERT_TRUE(writeList(list, {"new"}, &error)) << error.toStdString();

    EXPECT_EQ(get(list), B("new\r\n"));
    // The save recreates list.txt beside the set-aside entry, and the folder then holds exactly
    // these two.
    EXPECT_EQ(entries(m_dir.path()), QStringList({"list.txt", "list.txt.unreadable"}));
    if (GetParam().kind == Unreadable::WriteOnlyFile) {
        // Only the owner bits (0x7000) are compared. They must still be write-only, which shows
        // the file was renamed as it stood and not copied.
        EXPECT_EQ(QFile::permissions(*aside) & 0x7000, QFile::WriteOwner) << "moved as it was";
        // Read permission is given back so the test can compare the moved file's bytes with the
        // original.
        ASSERT_TRUE(QFile::setPermissions(*aside, QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_EQ(get(*aside), old);
    } else {
        // A folder of that name is moved whole, with its contents.
        EXPECT_EQ(entries(*aside), QStringList({"note.txt"}));
        EXPECT_EQ(get(*aside + "/note.txt"), old);
    }
}

INSTANTIATE_TEST_SUITE_P(PhraseFile, UnreadableList, testing::Values(
    UnreadableCase{"WriteOnlyFile", Unreadable::WriteOnlyFile},
    UnreadableCase{"FolderOfThatName", Unreadable::Folder}
), [](const testing::TestParamInfo<UnreadableCase> &info) { return std::string(info.param.name); });

// Names already beside the list, and the one the list must be moved to. Whatever is there stays
// as it was: a folder, and a link to nothing, which an "is it there?" check would miss.
enum class Entry { File, Folder, DanglingLink };

struct TakenName {
    const char *name;
    Entry kind;
};

struct SetAsideNameCase {
    const char *name;
    std::vector<TakenName> taken;
    const char *expected;
};

void PrintTo(const SetAsideNameCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetAsideName : public PhraseFileIo, public testing::WithParamInterface<SetAsideNameCase> {};

TEST_P(SetAsideName, IsTheFirstFreeOneAndNothingIsReplaced)
{
    const QString list = path("list.txt");
    put(list, "old list\r\n");
    for (const TakenName &t : GetParam().taken) {
        switch (t.kind) {
        case Entry::File:
            put(path(t.name), QByteArray("taken ") + t.name);
            break;
        case Entry::Folder:
            ASSERT_TRUE(QDir(m_dir.path()).mkdir(t.name));
            put(path(t.name) + "/inside", "inside");
            break;
        case Entry::DanglingLink:
            // An absolute link to a name that does not exist. It still occupies the name, even
            // though a check that follows links would find nothing there.
            ASSERT_TRUE(QFile::link(path("nowhere"), path(t.name)));
            break;
        }
    }

    QString error;
    const std::optional<QString> aside = setListAside(list, &error);
    // The expected name comes from the row, joined onto the test folder the same way setListAside
    // joins it.
    ASSERT_EQ(aside, path(GetParam().expected)) << error.toStdString();
    EXPECT_EQ(get(*aside), "old list\r\n");
    // The list has been moved, not copied: its old name is gone.
    EXPECT_FALSE(entries(m_dir.path()).contains("list.txt"));
    for (const TakenName &t : GetParam().taken) {
        SCOPED_TRACE(t.name);
        switch (t.kind) {
        case Entry::File:
            EXPECT_EQ(get(path(t.name)), QByteArray("taken ") + t.name);
            break;
        case Entry::Folder:
            EXPECT_EQ(entries(path(t.name)), QStringList({"inside"}));
            break;
        case Entry::DanglingLink:
            // The link still points to the same target, which shows it was neither followed nor
            // replaced.
            EXPECT_EQ(QFileInfo(path(t.name)).symLinkTarget(), path("nowhere"));
            break;
        }
    }
}

// Names are tried in order: ".unreadable", then "-2", "-3" and so on, and the first free one is
// taken. A gap at -2 is used even when -3 is taken. A folder or a link to nothing occupies a name
// just as a file does.
INSTANTIATE_TEST_SUITE_P(PhraseFile, SetAsideName, testing::Values(
    SetAsideNameCase{"FirstChoiceWhenFree", {}, "list.txt.unreadable"},
    SetAsideNameCase{"NumberTwoAfterThat", {{"list.txt.unreadable", Entry::File}}, "list.txt.unreadable-2"},
    SetAsideNameCase{"CountsOnPastTakenNumbers",
                     {{"list.txt.unreadable", Entry::File}, {"list.txt.unreadable-2", Entry::File},
                      {"list.txt.unreadable-3", Entry::File}},
                     "list.txt.unreadable-4"},
    SetAsideNameCase{"TakesTheFirstGap",
                     {{"list.txt.unreadable", Entry::File}, {"list.txt.unreadable-3", Entry::File}},
                     "list.txt.unreadable-2"},
    SetAsideNameCase{"AFolderTakesAName", {{"list.txt.unreadable", Entry::Folder}}, "list.txt.unreadable-2"},
    SetAsideNameCase{"ALinkToNothingTakesAName", {{"list.txt.unreadable", Entry::DanglingLink}},
                     "list.txt.unreadable-2"}
), [](const testing::TestParamInfo<SetAsideNameCase> &info) { return std::string(info.param.name); });

TEST_F(PhraseFileIo, SetAsideOfAMissingListFailsWithAMessage)
{
    QString error;
    EXPECT_EQ(setListAside(path("list.txt"), &error), std::nullopt);
    EXPECT_TRUE(error.contains(nameOf(path("list.txt")))) << error.toStdString();
    // The message quotes the system's text for ENOENT, which tells the user that nothing stood at
    // the name.
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << error.toStdString();
    EXPECT_EQ(entries(m_dir.path()), QStringList());
}

TEST_F(PhraseFileIo, SetAsideGivesUpWhenEveryNameIsTaken)
{
    put(path("list.txt"), "old\r\n");
    put(path("list.txt.unreadable"), "1");
    // Together with the first name, 100 names are taken: ".unreadable" and "-2" to "-100".
    for (int n = 2; n <= 100; ++n)
        put(path(QStringLiteral("list.txt.unreadable-%1").arg(n)), QByteArray::number(n));
    QString error;
    EXPECT_EQ(setListAside(path("list.txt"), &error), std::nullopt);
    EXPECT_TRUE(error.contains(nameOf(path("list.txt")))) << error.toStdString();
    EXPECT_EQ(get(path("list.txt")), "old\r\n");
    EXPECT_EQ(get(path("list.txt.unreadable-100")), "100");
    // 101 entries are the list plus the 100 taken names. Any name tried past "-100" would have
    // added a 102nd.
    EXPECT_EQ(entries(m_dir.path()).size(), 101) << "no name past the last one tried";
}

TEST_F(PhraseFileIo, SetAsideInAReadOnlyFolderFailsAndKeepsTheList)
{
    const QString folder = path("ro");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("ro"));
    const QString list = folder + "/list.txt";
    put(list, "kept\r\n");
    if (!lockFolder(folder))
        GTEST_SKIP() << "cannot make a folder read-only here";

    QString error;
    EXPECT_EQ(setListAside(list, &error), std::nullopt);
    EXPECT_TRUE(error.contains(nameOf(list))) << error.toStdString();
    // The failed move leaves the list in place with its bytes, and the locked folder gains no
    // entry.
    EXPECT_EQ(get(list), "kept\r\n");
    EXPECT_EQ(entries(folder), QStringList({"list.txt"}));
}

} // namespace
