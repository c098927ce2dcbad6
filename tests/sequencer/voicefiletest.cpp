// The voices file: its text both ways, and the store that keeps it in the clip folder under the
// phrase list's rules, fed damaged and hostile files.

#include "inchild.h"
#include "splitmix64.h"
#include "voicefile.h"
#include "voicestore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Voice voiceOf(int32_t pitchTenths, int32_t variationCents, std::optional<uint64_t> seed = std::nullopt)
{
    Voice v;
    v.pitchTenths = pitchTenths;
    v.variationCents = variationCents;
    v.seed = seed;
    return v;
}

// Round-trips five voices through encode and decode with five channels, so c1 to c5 are valid
// tags; the set covers both pitch ends of 12 semitones (120 and -120 tenths), variation 200, and
// seeds of zero, UINT64_MAX and none.
TEST(VoiceFile, EveryVoiceReadsBackAsItWasWritten)
{
    const std::vector<Voice> voices = {voiceOf(-5, 0), voiceOf(120, 200, UINT64_MAX), voiceOf(-120, 1, 0),
                                       voiceOf(0, 0), voiceOf(37, 13, 42)};
    const QByteArray bytes = VoiceFile::encode(voices);
    const VoiceFile::Decoded decoded = VoiceFile::decode(bytes, 5);
    EXPECT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString() << "\n" << bytes.toStdString();
    EXPECT_EQ(decoded.voices, voices) << bytes.toStdString();
    // -5 tenths is -0.5 semitones: its whole part is zero, so the minus sign has to come from the
    // value itself and not from the whole part, which would print as a bare 0.
    EXPECT_TRUE(bytes.contains("\nc1 pitch=-0.5 variation=0\n")) << "a pitch under one semitone keeps its sign";
}

// Builds a voice that differs from the default only in pacing, its two optional pauses and its
// silent characters.
Voice pacedVoice(Pacing pacing, std::optional<int32_t> wordMs, std::optional<int32_t> punctuationMs,
                 QStringList silent = {})
{
    Voice v;
    v.pacing = pacing;
    v.wordPauseMs = wordMs;
    v.punctuationPauseMs = punctuationMs;
    v.silent = std::move(silent);
    return v;
}

// Characters a line could not hold as they are: its own separators, a comment's mark, bytes beyond
// ASCII, a letter with a combining mark, an emoji with a modifier.
TEST(VoiceFile, PacingPausesAndAnySilentCharacterReadBack)
{
    const QStringList awkward = {QStringLiteral(" "), QStringLiteral("#"), QStringLiteral("="), QStringLiteral(","), QStringLiteral("%"), QStringLiteral("\t"), QStringLiteral("\u00E9"),
                                 QStringLiteral("\u0301"), QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), QStringLiteral("\u3002")};
    // The first voice takes a zero word pause and 32767, the largest accepted pause, and every
    // awkward character; the other two each leave one pause unset, so an absent pause has to stay
    // absent after reading back.
    const std::vector<Voice> voices = {pacedVoice(Pacing::BackToBack, 0, 32767, awkward),
                                       pacedVoice(Pacing::AsPlayed, std::nullopt, 40, {QStringLiteral("-")}),
                                       pacedVoice(Pacing::BackToBack, 250, std::nullopt)};
    const QByteArray bytes = VoiceFile::encode(voices);
    const VoiceFile::Decoded decoded = VoiceFile::decode(bytes, 3);
    EXPECT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString() << "\n" << bytes.toStdString();
    EXPECT_EQ(decoded.voices, voices) << bytes.toStdString();
    // simplified() trims the ends and folds any whitespace run into one space, so a setting line
    // that equals its simplified form has no tab or doubled space; the space and tab in the silent
    // list must therefore be written escaped.
    for (const QByteArray &line : bytes.split('\n')) {
        if (!line.startsWith('#')) {
            EXPECT_EQ(line.simplified(), line) << "each setting keeps to one word: " << line.toStdString();
        }
    }
    // Pitch and variation are written even at zero, back-to-back is spelled in lower case with
    // hyphens, and the unset punctuation pause and seed are left off the line.
    EXPECT_TRUE(bytes.contains("\nc3 pitch=0 variation=0 pacing=back-to-back word-pause=250\n")) << bytes.toStdString();
}

// One row of the table: a usable file has an empty error, and for an unusable one only the voices
// vector is ignored.
struct DecodeCase {
    const char *name;
    QByteArray bytes;
    std::vector<Voice> voices; // for a usable file: the three channels' voices
    QString error;             // for an unusable one: a part of the reason
};

// Lets gtest print a failing row by its name rather than by its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class VoiceFileDecode : public testing::TestWithParam<DecodeCase> {};

// A row with an error must give a message containing the expected part and exactly three default
// voices, so none of a damaged file's good lines take effect.
TEST_P(VoiceFileDecode, GivesTheVoicesOrSaysWhichLineIsWrong)
{
    const DecodeCase &c = GetParam();
    const VoiceFile::Decoded decoded = VoiceFile::decode(c.bytes, 3);
    if (c.error.isEmpty()) {
        EXPECT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
        EXPECT_EQ(decoded.voices, c.voices);
        return;
    }
    EXPECT_TRUE(decoded.error.contains(c.error)) << decoded.error.toStdString();
    EXPECT_EQ(decoded.voices, std::vector<Voice>(3)) << "nothing of a damaged file is used";
}

// Three default voices, the expected result for an empty file and for one whose only setting
// decodes to the default.
const std::vector<Voice> Defaults(3);

INSTANTIATE_TEST_SUITE_P(
    Rows, VoiceFileDecode,
    testing::Values(
        DecodeCase{"Empty", "", Defaults, {}},
        DecodeCase{"CommentsBlanksAndCrLf", "# voices\r\n\r\n  c2   pitch=+3.5\tvariation=7 \r\n",
                   {{}, voiceOf(35, 7), {}}, {}},
        DecodeCase{"SettingsInAnyOrderAndLeftOut", "c3 seed=9 pitch=-12\nc1 variation=200\n",
                   {voiceOf(0, 200), {}, voiceOf(-120, 0, 9)}, {}},
        DecodeCase{"LargestSeed", "c1 seed=18446744073709551615\n", {voiceOf(0, 0, UINT64_MAX), {}, {}}, {}},
        DecodeCase{"NoLineEndAtTheEnd", "c1 pitch=12.0", {voiceOf(120, 0), {}, {}}, {}},
        DecodeCase{"PacingAndPauses", "c1 pacing=back-to-back word-pause=300 punctuation-pause=0\nc2 pacing=played\n",
                   {pacedVoice(Pacing::BackToBack, 300, 0), {}, {}}, {}},
        DecodeCase{"SilentPercentEncodedOrAsItIs",
                   "c3 silent=%20,%23,-,\xC3\xA9,e%CC%81,%e2%80%a6\n",
                   {{}, {}, pacedVoice(Pacing::AsPlayed, {}, {}, {QStringLiteral(" "), QStringLiteral("#"), QStringLiteral("-"), QStringLiteral("\u00E9"), QStringLiteral("\u2026")})},
                   {}},
        DecodeCase{"SilentEmptyIsNone", "c1 silent=\n", Defaults, {}},
        DecodeCase{"PacingUnknown", "c1 pacing=fast\n", {}, "line 1: the pacing"},
        DecodeCase{"PacingAsTheCommandLineDoesNotSpellIt", "c1 pacing=Back-To-Back\n", {}, "the pacing"},
        DecodeCase{"WordPauseAboveLargest", "c1 word-pause=32768\n", {}, "line 1: word-pause must"},
        DecodeCase{"PunctuationPauseNegative", "c2 punctuation-pause=-1\n", {}, "punctuation-pause must"},
        DecodeCase{"PauseEmpty", "c2 word-pause=\n", {}, "word-pause must"},
        DecodeCase{"PauseTwice", "c1 word-pause=1 word-pause=2\n", {}, "sets word-pause twice"},
        DecodeCase{"SilentTwoCharactersInOne", "c1 silent=ab\n", {}, "line 1: the silent characters"},
        DecodeCase{"SilentBrokenEscape", "c1 silent=%2\n", {}, "the silent characters"},
        DecodeCase{"SilentEscapeNotHex", "c1 silent=%zz\n", {}, "the silent characters"},
        DecodeCase{"SilentNotUtf8", "c1 silent=%FF\n", {}, "the silent characters"},
        DecodeCase{"SilentEmptyBetweenCommas", "c1 silent=a,,b\n", {}, "the silent characters"},
        DecodeCase{"PitchAboveTwelve", "c1 pitch=12.1\n", {}, "line 1: the pitch"},
        DecodeCase{"PitchInHundredths", "c1 pitch=1.25\n", {}, "the pitch"},
        DecodeCase{"PitchWithoutDigitsBeforeThePoint", "c1 pitch=.5\n", {}, "the pitch"},
        DecodeCase{"PitchInAnotherNotation", "c1 pitch=1e1\n", {}, "the pitch"},
        DecodeCase{"PitchEmpty", "c1 pitch=\n", {}, "the pitch"},
        DecodeCase{"VariationAbove200", "c1 variation=201\n", {}, "the variation"},
        DecodeCase{"VariationNegative", "c1 variation=-1\n", {}, "the variation"},
        DecodeCase{"VariationInFractions", "c1 variation=1.5\n", {}, "the variation"},
        DecodeCase{"SeedBeyond64Bits", "c1 seed=18446744073709551616\n", {}, "the seed"},
        DecodeCase{"SeedNegative", "c1 seed=-1\n", {}, "the seed"},
        DecodeCase{"ChannelBeyondTheWindows", "# ok\nc4 pitch=1\n", {}, "line 2 names no channel (c1 to c3)"},
        DecodeCase{"ChannelZero", "c0 pitch=1\n", {}, "names no channel"},
        DecodeCase{"ChannelWithLeadingZero", "c01 pitch=1\n", {}, "names no channel"},
        DecodeCase{"NoTag", "pitch=1\n", {}, "names no channel"},
        DecodeCase{"ChannelTwice", "c2 pitch=1\nc2 pitch=2\n", {}, "line 2 sets channel 2 a second time"},
        DecodeCase{"SettingTwice", "c1 pitch=1 pitch=2\n", {}, "sets pitch twice"},
        DecodeCase{"UnknownSetting", "c1 speed=2\n", {}, "\u201Cspeed=2\u201D is no setting"},
        DecodeCase{"WordWithoutValue", "c1 pitch\n", {}, "is no setting"},
        DecodeCase{"LoneCrJoinsLines", "c1 pitch=1\rc2 pitch=2\r", {}, "\u201Cc2\u201D is no setting"},
        DecodeCase{"BinaryIsShownShortAndWithoutControls",
                   QByteArray("c1 \x01\x02", 5) + QByteArray(100, 'x') + "\n", {},
                   QString(QChar::ReplacementCharacter).repeated(2) + QString(38, u'x') + u'\u2026'}),
    [](const auto &info) { return std::string(info.param.name); });

// Files stitched from the parts a voices file is made of, good and bad, now and then with a stray
// byte: whatever they hold, the decoder gives three voices in range or a reason, never anything in
// between.
TEST(VoiceFile, AnyLinesGiveVoicesInRangeOrAReason)
{
    // Tags, keys and values include both good and bad forms, so the stitched files mix usable and
    // unusable lines, including channel tags beyond c3.
    const std::vector<QByteArray> tags = {"c1", "c2", "c3", "c4", "c0", "c", "#", ""};
    const std::vector<QByteArray> keys = {"pitch=",  "variation=", "seed=",   "pitch",
                                          "speed=",  "pacing=",    "silent=", "word-pause="};
    const std::vector<QByteArray> values = {"0", "1", "12", "-12.0", "12.5", "-3.5", "200", "201", "-1", ".5",
                                            "18446744073709551615", "18446744073709551616", "",
                                            "back-to-back", "played", "32767", "32768", "%20,%2C", "%2"};
    const std::vector<QByteArray> gaps = {" ", "\t", "  "};
    const std::vector<QByteArray> ends = {"\n", "\r\n", "\r", ""};
    // A fixed seed, so a failing file can be made again; each failure also prints its bytes.
    SplitMix64 random(2024);
    const auto pick = [&random](const std::vector<QByteArray> &from) { return from[random.next() % from.size()]; };
    int setSomething = 0;
    for (int file = 0; file < 20000; ++file) {
        QByteArray bytes;
        // Zero to three lines per file, each with zero to two settings joined by one of the gaps.
        for (uint64_t line = random.next() % 4; line > 0; --line) {
            bytes += pick(tags);
            for (uint64_t setting = random.next() % 3; setting > 0; --setting)
                bytes += pick(gaps) + pick(keys) + pick(values);
            bytes += pick(ends);
        }
        // About one nonempty file in eight has one byte overwritten with a random value, which can
        // break escapes, tags or line ends anywhere.
        if (random.next() % 8 == 0 && !bytes.isEmpty()) {
            const auto at = static_cast<qsizetype>(random.next() % static_cast<uint64_t>(bytes.size()));
            bytes[at] = static_cast<char>(random.next());
        }
        const VoiceFile::Decoded decoded = VoiceFile::decode(bytes, 3);
        // ASSERT stops at the first bad file instead of repeating the same failure for thousands
        // of others.
        ASSERT_EQ(decoded.voices.size(), 3u) << bytes.toStdString();
        for (const Voice &v : decoded.voices)
            ASSERT_TRUE(v.isValid()) << bytes.toStdString();
        // An error must leave all three voices at their defaults; a clean decode that changed
        // anything is counted.
        if (!decoded.error.isEmpty())
            ASSERT_EQ(decoded.voices, std::vector<Voice>(3)) << bytes.toStdString();
        else if (decoded.voices != std::vector<Voice>(3))
            ++setSomething;
    }
    // If nearly every file were rejected, the range checks above would hardly ever see a set
    // voice.
    EXPECT_GT(setSomething, 100) << "the parts make files that set voices too, or the test proves little";
}

// ---- the store in a clip folder --------------------------------------------------------------------

class VoiceStoreTest : public testing::Test
{
protected:
    // Full path of a name inside the test's temporary clip folder.
    QString path(const QString &name) const { return m_dir.path() + u'/' + name; }
    // The ASSERTs here return only from this helper, so a failed write still lets the calling test
    // go on.
    void put(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray get(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    QStringList entries() const
    {
        // QDir::System adds FIFOs, sockets and device files to the listing, so a special file or
        // leftover entry made by the store would still show up.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    // A fresh folder for each test, removed again when the fixture is destroyed.
    QTemporaryDir m_dir;
};

// An empty string means success; setting channel 1 to the values it already has must neither fail
// nor write, and after the real change only voices.txt is in the folder, so no temporary file is
// left behind.
TEST_F(VoiceStoreTest, AFolderWithoutVoicesPlaysTheDefaultsAndAChangeIsKeptForTheNextRun)
{
    VoiceStore store(3);
    EXPECT_EQ(store.open(m_dir.path()), "");
    EXPECT_EQ(store.voice(2), Voice{});
    EXPECT_EQ(store.setVoice(2, voiceOf(-25, 30, 7)), "");
    EXPECT_EQ(store.setVoice(1, voiceOf(0, 0)), "") << "no change";
    EXPECT_EQ(entries(), QStringList{"voices.txt"});

    // A second store over the same folder sees channel 2's change and defaults elsewhere.
    VoiceStore next(3);
    EXPECT_EQ(next.open(m_dir.path()), "");
    EXPECT_EQ(next.voice(1), Voice{});
    EXPECT_EQ(next.voice(2), voiceOf(-25, 30, 7));
}

// 121 tenths is just over 12 semitones and 201 just over the variation limit of 200; each is
// refused with a message, the voice stays default and no file is created.
TEST_F(VoiceStoreTest, AVoiceOutOfRangeIsRefusedAndNothingWritten)
{
    VoiceStore store(3);
    store.open(m_dir.path());
    EXPECT_FALSE(store.setVoice(1, voiceOf(121, 0)).isEmpty());
    EXPECT_FALSE(store.setVoice(1, voiceOf(0, 201)).isEmpty());
    EXPECT_EQ(store.voice(1), Voice{});
    EXPECT_TRUE(entries().isEmpty());
}

// What may stand at "voices.txt". Each is told at open, gives the defaults, and is neither read
// through nor lost: the first change moves it aside (or, for a link out of the folder, writes nothing
// there) and the file outside the folder is never touched.
enum class Hostile { Damaged, TooLarge, Fifo, Folder, LinkOutside, LinkToNothingOutside, LinkInside };

// told is a part of the notice open must give, or an empty string when open must stay silent.
struct HostileCase {
    const char *name;
    Hostile kind;
    const char *told; // a part of the notice at open; empty: none
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileVoiceFile : public VoiceStoreTest, public testing::WithParamInterface<HostileCase> {};

// A second temporary folder stands for a place outside the clip folder, so the test can check that
// nothing there is created or changed.
TEST_P(HostileVoiceFile, IsToldGivesTheDefaultsAndIsNeitherFollowedNorLost)
{
    const HostileCase &c = GetParam();
    QTemporaryDir outside;
    const QString elsewhere = outside.path() + "/theirs.txt";
    const QByteArray theirs = "c1 pitch=5\n";
    const QString folder = m_dir.path();
    switch (c.kind) {
    case Hostile::Damaged:
        put("voices.txt", "c1 pitch=5\nc1 pitch=6\n");
        break;
    case Hostile::TooLarge:
        // The one setting line plus MaxBytes comment bytes puts the file past the size limit even
        // though its text would decode.
        put("voices.txt", "c1 pitch=5\n" + QByteArray(VoiceFile::MaxBytes, '#'));
        break;
    case Hostile::Fifo:
        // Reading a FIFO with no writer blocks, so this row hangs unless the store checks the
        // file's type before reading it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path("voices.txt")).constData(), 0644), 0);
        break;
    case Hostile::Folder:
        ASSERT_TRUE(QDir(folder).mkdir("voices.txt"));
        break;
    case Hostile::LinkOutside: {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(theirs);
        f.close();
        ASSERT_TRUE(QFile::link(elsewhere, path("voices.txt")));
        break;
    }
    case Hostile::LinkToNothingOutside:
        ASSERT_TRUE(QFile::link(elsewhere, path("voices.txt")));
        break;
    case Hostile::LinkInside:
        put("mine.txt", theirs);
        // The relative target is resolved from the link's own folder, so this link stays inside
        // the clip folder.
        ASSERT_TRUE(QFile::link("mine.txt", path("voices.txt")));
        break;
    }
    // Snapshot of the folder before the store runs, to prove later that a refused save added
    // nothing.
    const QStringList before = entries();

    VoiceStore store(3);
    const QString notice = store.open(folder);
    // Only the inside link is read through: "pitch=5" is 50 tenths.
    if (*c.told == 0) {
        EXPECT_EQ(notice, "");
        EXPECT_EQ(store.voice(1), voiceOf(50, 0)) << "a link inside the folder is read through";
    } else {
        EXPECT_TRUE(notice.contains(c.told)) << notice.toStdString();
        EXPECT_TRUE(notice.contains("voices.txt")) << notice.toStdString();
        EXPECT_EQ(store.voice(1), Voice{});
    }

    // Saving with each hostile entry in place; the voice must hold in memory whatever the save
    // returns.
    const QString saved = store.setVoice(3, voiceOf(10, 0));
    EXPECT_EQ(store.voice(3), voiceOf(10, 0)) << "a voice holds for the run whatever the file";
    switch (c.kind) {
    case Hostile::LinkOutside:
    case Hostile::LinkToNothingOutside:
        EXPECT_TRUE(saved.contains("outside the clip folder")) << saved.toStdString();
        EXPECT_EQ(entries(), before);
        // For the dangling link the outside folder must stay empty, so the save did not create the
        // link's target.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files).size(), c.kind == Hostile::LinkOutside ? 1 : 0)
            << "nothing made outside";
        if (c.kind == Hostile::LinkOutside) {
            QFile f(elsewhere);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), theirs);
        }
        break;
    case Hostile::LinkInside:
        EXPECT_EQ(saved, "");
        // 10 tenths is written as "pitch=1", followed by a space before the next setting, in the
        // file the link points to.
        EXPECT_TRUE(get("mine.txt").contains("c3 pitch=1 ")) << "saved through the link, inside the folder";
        break;
    // The damaged, too large, FIFO and folder cases: the entry is renamed to
    // voices.txt.unreadable, a fresh voices.txt is written, and a new store then opens silently
    // and reads the change.
    default: {
        EXPECT_TRUE(saved.contains("voices.txt.unreadable")) << saved.toStdString();
        EXPECT_TRUE(entries().contains("voices.txt.unreadable"));
        EXPECT_TRUE(get("voices.txt").contains("c3 pitch=1 "));
        if (c.kind == Hostile::Damaged) {
            EXPECT_EQ(get("voices.txt.unreadable"), "c1 pitch=5\nc1 pitch=6\n") << "kept as it was";
        }
        VoiceStore next(3);
        EXPECT_EQ(next.open(folder), "");
        EXPECT_EQ(next.voice(3), voiceOf(10, 0));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileVoiceFile,
    testing::Values(HostileCase{"Damaged", Hostile::Damaged, "line 2 sets channel 1 a second time"},
                    HostileCase{"TooLarge", Hostile::TooLarge, "larger than 64 KiB"},
                    HostileCase{"Fifo", Hostile::Fifo, "not a regular file"},
                    HostileCase{"Folder", Hostile::Folder, "not a regular file"},
                    HostileCase{"LinkOutside", Hostile::LinkOutside, "outside the clip folder"},
                    HostileCase{"LinkToNothingOutside", Hostile::LinkToNothingOutside, "outside the clip folder"},
                    HostileCase{"LinkInside", Hostile::LinkInside, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// After the store's own write, another program rewrites the file; the next change must report
// this, leave that content in place and keep the voice in memory.
TEST_F(VoiceStoreTest, AFileAnotherProgramWroteIsNotReplacedUnseenOnce)
{
    VoiceStore store(3);
    store.open(m_dir.path());
    store.setVoice(1, voiceOf(10, 0));
    put("voices.txt", "c2 pitch=-3\n");
    const QString notice = store.setVoice(1, voiceOf(20, 0));
    EXPECT_TRUE(notice.contains("changed by another program")) << notice.toStdString();
    EXPECT_EQ(get("voices.txt"), "c2 pitch=-3\n");
    EXPECT_EQ(store.voice(1), voiceOf(20, 0));
    // Once the change has been reported, the following change writes; 30 tenths appear as
    // "pitch=3".
    EXPECT_EQ(store.setVoice(1, voiceOf(30, 0)), "") << "the next change writes";
    EXPECT_TRUE(get("voices.txt").contains("c1 pitch=3 variation=0\n"));
}

TEST_F(VoiceStoreTest, AsAnUnprivilegedUserAnUnreadableFileIsToldAndAnUnwritableFolderKeepsTheVoicesForTheRun)
{
    // The folder and file are made by root and the check runs as nobody, so only root can set it
    // up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become the user nobody";
    const QString folder = m_dir.path();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    put("voices.txt", "c1 pitch=5\n");
    ::chmod(QFile::encodeName(path("voices.txt")).constData(), 0600);
    // The lambda cannot use gtest assertions, so each nonzero code names the step that failed; 77
    // means the switch to nobody could not be made.
    const int status = asNobody([&] {
        VoiceStore store(3);
        if (!store.open(folder).contains("Permission denied"))
            return 1;
        if (store.voice(1) != Voice{})
            return 2;
        const QString notice = store.setVoice(2, voiceOf(-10, 5));
        // The folder is root's: the unreadable file cannot be moved aside, so nothing is written.
        if (!notice.contains("Permission denied") || !notice.contains("not lost"))
            return 3;
        return store.voice(2) == voiceOf(-10, 5) ? 0 : 4;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot become the user nobody";
    EXPECT_EQ(status, 0);
    // The unreadable file survives unchanged, because it could be neither read nor moved aside.
    EXPECT_EQ(get("voices.txt"), "c1 pitch=5\n");

    ASSERT_TRUE(QFile::remove(path("voices.txt")));
    // With no file the open is silent, but the first save fails on the folder's permissions and
    // the voice is kept only for the run.
    const int unwritable = asNobody([&] {
        VoiceStore store(3);
        if (!store.open(folder).isEmpty())
            return 1;
        const QString notice = store.setVoice(1, voiceOf(10, 0));
        if (!notice.contains("Permission denied") || !notice.contains("until the program ends"))
            return 2;
        return store.voice(1) == voiceOf(10, 0) ? 0 : 3;
    });
    EXPECT_EQ(unwritable, 0);
    // Nothing, not even a temporary file, was left in the folder by the failed save.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(' ').toStdString();
}

} // namespace
