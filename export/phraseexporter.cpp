/*
 * Exports a phrase as one WAV file. run checks the request, then reads every character's clip once
 * to learn its format and length. From these it picks the output format: a byte copy when all
 * clips share one unpitched format, otherwise F32 or the widest integer encoding at the highest
 * rate with the union of speakers. Schedule then places each piece. The header, the silent gaps
 * and each clip go through Stream, which buffers them into large writes to an ExportTarget. Clips
 * are either copied or converted by ClipConverter. Clips within a 16 MiB budget are kept from the
 * first reading; the others are read again and must not have changed.
 */
#include "phraseexporter.h"

#include "clipindex.h"
#include "cliploader.h"
#include "exporttarget.h"
#include "gaprun.h"
#include "resampler.h"
#include "sampleformat.h"
#include "sequencer.h"
#include "wavwriter.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The rate of an export with no clip to take one from.
constexpr uint32_t EmptyExportRate = 44100;

using Bytes = std::vector<uint8_t>;

// Speaker bits of the channel mask.
constexpr uint32_t FrontLeft = 0x1;
constexpr uint32_t FrontRight = 0x2;

// The speakers a clip's channels stand for, in file order.
std::vector<uint32_t> speakersOf(uint16_t channels, uint32_t mask)
{
    // A mask whose bit count differs from the channel count is replaced by defaultChannelMask. For
    // example, 2 channels with mask 0x7 take the default.
    if (std::popcount(mask) != channels)
        mask = defaultChannelMask(channels);
    std::vector<uint32_t> speakers;
    // bit != 0 ends the scan after bit 31, whose shift gives 0. The scan also stops once channels
    // speakers are found.
    for (uint32_t bit = 1; bit != 0 && speakers.size() < channels; bit <<= 1) {
        if (mask & bit)
            speakers.push_back(bit);
    }
    return speakers;
}

// What the output file holds.
struct OutputFormat {
    SampleFormat encoding = SampleFormat::Invalid;
    // The format the header describes and the frames are written in.
    WaveFormat format{};
    uint32_t mask = 0;        // 0: by channel count
    bool mono = false;        // every clip is mono: the output stays mono
    std::vector<uint32_t> speakers; // the output's channels in file order
    bool copy = false;        // every clip has this format: bytes as they are
};

// The bits a format is mixed at: 8-bit formats as the 16 bits they decode to.
uint16_t bitsOf(SampleFormat f)
{
    return static_cast<uint16_t>(traitsOf(traitsOf(f).served).bytes * 8);
}

// One character of the phrase, as the first reading found it.
struct Piece {
    QString file;      // as the user names it, for messages
    std::string path;  // for opening
    bool missing = false;
    // In frames at the clip's own rate, after pitch. A missing character takes the previous
    // piece's length.
    Schedule::Length length;
    int32_t cents = 0; // drawn by the voice
    int64_t clipFrames = 0; // the file's, as the first reading found them
};

// Collects output bytes and hands them on in large writes. Each write is a bounded piece of the
// export: it looks at cancellation first and tells the bytes handed on so far after.
class Stream
{
public:
    using Written = std::function<void(uint64_t bytes)>;
    // written receives the running total of bytes after each successful write.
    Stream(ExportTarget &target, const std::atomic<bool> *cancel, Written written)
        : m_target(target), m_cancel(cancel), m_written(std::move(written))
    {
        // The buffer is reserved once and never grows past Capacity, so it does not reallocate.
        m_buffer.reserve(Capacity);
    }
    bool put(const uint8_t *data, size_t size)
    {
        while (size > 0) {
            // For example, with 262000 bytes buffered and 1000 given, 144 fill the buffer, it is
            // flushed, and the other 856 start the next one.
            const size_t n = std::min(size, Capacity - m_buffer.size());
            m_buffer.insert(m_buffer.end(), data, data + n);
            data += n;
            size -= n;
            if (m_buffer.size() == Capacity && !flush())
                return false;
        }
        return true;
    }
    bool fill(uint8_t byte, uint64_t size)
    {
        // The zero block serves silence; filled is used only for a nonzero byte.
        const uint8_t block[4096] = {};
        uint8_t filled[4096];
        std::memset(filled, byte, sizeof filled);
        while (size > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof filled));
            if (!put(byte == 0 ? block : filled, n))
                return false;
            size -= n;
        }
        return true;
    }
    // False when cancelled (nothing more is written) or when the write failed.
    bool flush()
    {
        // A cancelled export drops what is buffered instead of writing it.
        if (m_cancel && m_cancel->load())
            return false;
        if (m_buffer.empty())
            return true;
        const bool ok = m_target.write(m_buffer.data(), m_buffer.size());
        // The total counts even a failed write, but the callback hears only of successful ones.
        m_total += m_buffer.size();
        m_buffer.clear();
        if (ok && m_written)
            m_written(m_total);
        return ok;
    }

private:
    // 262144 bytes.
    static constexpr size_t Capacity = size_t{1} << 18;
    ExportTarget &m_target;
    const std::atomic<bool> *m_cancel = nullptr;
    Written m_written;
    uint64_t m_total = 0;
    Bytes m_buffer;
};

void putInteger(Bytes &out, int32_t v, uint16_t bits)
{
    // Writes the top bits bits of v, low byte first. For example, with bits 24 and v 0x12345600,
    // the bytes are 0x56, 0x34, 0x12.
    const auto u = static_cast<uint32_t>(v);
    for (int b = 32 - bits; b < 32; b += 8)
        out.push_back(static_cast<uint8_t>(u >> b));
}

void putFloat(Bytes &out, SampleFormat encoding, uint16_t bits, float v)
{
    // For F32, the float's bytes are copied as they are.
    if (encoding == SampleFormat::F32) {
        uint8_t raw[4];
        std::memcpy(raw, &v, sizeof raw);
        out.insert(out.end(), raw, raw + 4);
        return;
    }
    // Scales to 32-bit full scale, so 0.5 becomes 1073741824.
    const double scaled = std::nearbyint(static_cast<double>(v) * 2147483648.0);
    const double clamped = std::clamp(scaled, -2147483648.0, 2147483647.0);
    // Rounded at the output's own width, so a full-scale value is not cut to its top bits.
    const int shift = 32 - bits;
    const double step = std::ldexp(1.0, shift);
    // For 16 bits, the step is 65536. 1.0 gives 2147483648 after the round, then is clamped to
    // 2147418112, which writes 0x7FFF. The upper bound is 2^31 minus one step.
    const double atWidth = std::clamp(std::nearbyint(clamped / step) * step, -2147483648.0, 2147483648.0 - step);
    putInteger(out, static_cast<int32_t>(atWidth), bits);
}

// Turns one clip into frames of the common format: its channels onto the output's speakers,
// its samples to the output's encoding, its pitch and rate to the output's in one pass.
class ClipConverter
{
public:
    ClipConverter(const Clip &clip, int32_t cents, const OutputFormat &out) : m_clip(clip), m_out(out)
    {
        m_in = sampleFormatOf(clip.format);
        const std::vector<uint32_t> speakers = speakersOf(clip.format.channels, clip.channelMask);
        // An output speaker left at -1 is silent.
        m_route.assign(out.speakers.size(), -1);
        const bool mono = clip.format.channels == 1;
        for (size_t o = 0; o < out.speakers.size(); ++o) {
            // A mono clip is heard from the front pair, whatever speaker its mask names.
            if (mono) {
                // A mono clip feeds every front-pair speaker, or the one channel of a mono output.
                if (out.mono || (out.speakers[o] & (FrontLeft | FrontRight)))
                    m_route[o] = 0;
                continue;
            }
            for (size_t c = 0; c < speakers.size(); ++c) {
                if (speakers[c] == out.speakers[o])
                    m_route[o] = static_cast<int>(c);
            }
        }
        // A resampler is made only for a pitched clip or one at another rate. It has one channel
        // per output speaker, because routing happens before it.
        if (cents != 0 || clip.format.sampleRate != out.format.sampleRate) {
            m_resampler = std::make_unique<Resampler>(Resampler::pitchedRate(clip.format.sampleRate, cents),
                                                      out.format.sampleRate,
                                                      static_cast<unsigned>(out.speakers.size()));
        }
    }

    // Construction may leave the resampler unusable; run checks this before writing anything.
    bool ready() const { return !m_resampler || m_resampler->ready(); }

    // Writes exactly frames output frames of the clip: cut, or padded with silence.
    bool write(Stream &stream, int64_t frames)
    {
        const std::span<const uint8_t> bytes = m_clip.bytes(m_clip.whole());
        const size_t align = m_clip.format.blockAlign;
        // Only whole frames count; a block align of 0 gives none.
        const size_t inFrames = align == 0 ? 0 : bytes.size() / align;
        const size_t channels = m_out.speakers.size();
        const size_t width = static_cast<size_t>(m_out.format.bitsPerSample / 8);
        // Bytes per channel sample; for example, block align 6 with 2 channels gives 3.
        const size_t sampleBytes = align / m_clip.format.channels;
        Bytes out;
        int64_t written = 0;
        // handOn passes on the bytes gathered so far and counts them as frames of channels times
        // width bytes.
        auto handOn = [&] {
            if (!stream.put(out.data(), out.size()))
                return false;
            written += static_cast<int64_t>(out.size() / (channels * width));
            out.clear();
            return true;
        };
        if (!m_resampler) {
            // Without a resampler, one input frame is one output frame, so at most frames input
            // frames are read.
            const size_t n = std::min<size_t>(inFrames, static_cast<size_t>(frames));
            for (size_t i = 0; i < n; ++i) {
                const uint8_t *frame = bytes.data() + i * align;
                for (size_t o = 0; o < channels; ++o) {
                    const int r = m_route[o];
                    // A speaker the clip lacks is silent, and no address is formed for it.
                    if (m_out.encoding == SampleFormat::F32) {
                        putFloat(out, m_out.encoding, 32,
                                 r < 0 ? 0.0f : decodeFloat(m_in, frame + static_cast<size_t>(r) * sampleBytes));
                    } else {
                        putInteger(out, r < 0 ? 0 : decodeInteger(m_in, frame + static_cast<size_t>(r) * sampleBytes),
                                   m_out.format.bitsPerSample);
                    }
                }
                // Hands on every 64 KiB or so, so out stays small for a long clip.
                if (out.size() >= (size_t{1} << 16) && !handOn())
                    return false;
            }
            if (!handOn())
                return false;
        } else {
            // Pieces that give some 32768 frames at most, so that memory stays bounded at any ratio.
            const double ratio = m_resampler->ratio();
            // For example, a ratio of 4 gives 8192, clamped to 4096, while a ratio of 16 gives
            // 2048 frames. A ratio under 1 counts as 1.
            const size_t block = std::clamp<size_t>(static_cast<size_t>(32768 / std::max(ratio, 1.0)), 1, 4096);
            std::vector<float> in(block * channels);
            std::vector<float> resampled;
            size_t at = 0;
            bool flushed = false;
            // Ends once frames are written, or after the pass that fed no input.
            while (!flushed && written < frames) {
                // This becomes 0 once the clip is used up, which starts the flush pass.
                const size_t n = std::min(block, inFrames - at);
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t *frame = bytes.data() + (at + i) * align;
                    for (size_t o = 0; o < channels; ++o) {
                        const int r = m_route[o];
                        in[i * channels + o] = r < 0 ? 0.0f : decodeFloat(m_in, frame + static_cast<size_t>(r) * sampleBytes);
                    }
                }
                at += n;
                // No input left: the resampler gives what it still holds.
                flushed = n == 0;
                resampled.clear();
                if (!m_resampler->process(std::span<const float>(in.data(), n * channels), resampled))
                    return false;
                // Resampled frames beyond frames are dropped.
                const size_t keep = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(resampled.size() / channels), frames - written));
                for (size_t k = 0; k < keep * channels; ++k)
                    putFloat(out, m_out.encoding, m_out.format.bitsPerSample, resampled[k]);
                if (!handOn())
                    return false;
            }
        }
        // A clip shorter than frames is padded with zeros. A converted output is never 8-bit, so
        // zero is its silence.
        if (written < frames)
            return stream.fill(0, static_cast<uint64_t>(frames - written) * channels * width);
        return true;
    }

private:
    // A reference: the clip and the format must outlive the converter.
    const Clip &m_clip;
    const OutputFormat &m_out;
    SampleFormat m_in = SampleFormat::Invalid;
    std::vector<int> m_route; // for each output channel the clip's channel, -1 for silence
    std::unique_ptr<Resampler> m_resampler; // null: the clip has the output's rate and its own pitch
};

// Why a clip file that is there cannot be exported, as a sentence.
QString whyUnusable(const QString &name, const LoadOutcome &loaded)
{
    const WaveFormat &f = loaded.clip.format;
    switch (loaded.result) {
    // Loaded and Missing fall through to the format sentence, like BadFormat.
    case LoadResult::Loaded:
    case LoadResult::Missing:
        break;
    case LoadResult::NotRegularFile:
        return PhraseExporter::tr("%1 is not a regular file (a pipe, device or folder); nothing was written.").arg(name);
    case LoadResult::SymlinkLoop:
        return PhraseExporter::tr("%1 cannot be opened: symbolic links on its way lead round in a loop; nothing was "
                                  "written.")
            .arg(name);
    case LoadResult::Unreadable:
        return PhraseExporter::tr("%1 cannot be read (check its permissions); nothing was written.").arg(name);
    case LoadResult::TooLarge:
        return PhraseExporter::tr("%1 is too large to be a clip (%2 bytes, the limit is %3); nothing was written.")
            .arg(name)
            .arg(loaded.refusedBytes)
            .arg(ClipLoader::LargestClipData);
    case LoadResult::NotAClip:
        return PhraseExporter::tr("%1 is not a WAV clip; nothing was written.").arg(name);
    case LoadResult::BadFormat:
        break;
    }
    return PhraseExporter::tr("%1 has a format that cannot be exported (format %2, channels: %3, bits: %4, block "
                              "align: %5, rate: %6 Hz); nothing was written.")
        .arg(name)
        .arg(f.formatTag)
        .arg(f.channels)
        .arg(f.bitsPerSample)
        .arg(f.blockAlign)
        .arg(f.sampleRate);
}

bool sameFormat(const Clip &a, const Clip &b)
{
    // Only the format's first 16 bytes count, together with the channel mask.
    return std::memcmp(&a.format, &b.format, 16) == 0 && a.channelMask == b.channelMask;
}

} // namespace

PhraseExporter::Result PhraseExporter::run(const Request &request, const Progress &progress,
                                           const std::atomic<bool> *cancel)
{
    auto refused = [](const QString &m) { return Result{Status::Refused, m}; };
    auto failed = [](const QString &m) { return Result{Status::Failed, m}; };
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    // A stream cannot take back what it was given.
    auto cancelledResult = [](bool streamed) {
        return Result{Status::Cancelled, streamed ? tr("The export was cancelled; the stream is cut.")
                                                  : tr("The export was cancelled; nothing was written.")};
    };

    // A pause that does not convert refuses the export before any clip is read.
    const std::optional<int16_t> interval = Sequencer::convertInterval(request.pause);
    if (!interval)
        return refused(tr("The pause must be a whole number of milliseconds, at most 32767 (0 for no pause)."));
    // As a channel pauses: exactly "0" is none, a negative pause counts as none.
    const int pauseMs = request.pause == QLatin1String("0") ? 0 : std::max<int>(0, *interval);
    const QStringList characters = Sequencer::splitCharacters(request.phrase);
    if (characters.isEmpty())
        return refused(tr("The phrase is empty: there is nothing to export."));
    if (characters.size() > Sequencer::SlotCount)
        return refused(tr("The queue has room for %1 clips; this phrase has %2 characters.")
                           .arg(Sequencer::SlotCount)
                           .arg(characters.size()));
    if (!request.voice.isValid())
        return refused(tr("The pitch must be from %1 to %2 semitones and the variation from 0 to %3 cents.")
                           .arg(Voice::MinPitchTenths / 10)
                           .arg(Voice::MaxPitchTenths / 10)
                           .arg(Voice::MaxVariationCents));

    // First reading: every clip's format and length, and whether it can be used at all.
    ClipIndex index;
    // With no folder given, clips are looked up in the current folder.
    index.setFolder(request.folder.isEmpty() ? QStringLiteral(".") : request.folder);
    // Drawn as an Add draws them, so that a seeded voice exports what the window plays.
    const uint64_t seed = request.voice.seed ? *request.voice.seed : QRandomGenerator::global()->generate64();
    // One draw per character: its variant and its cents.
    const std::vector<ClipDraw> draws = request.voice.draw(seed, characters, index.variantCounts(characters));
    // Silent characters keep their draws (an Add draws for every place) but take no clip and no time.
    const std::vector<std::optional<int32_t>> pausesBefore = GapRun::pausesOf(request.voice, characters, pauseMs);
    std::vector<Piece> pieces;
    std::vector<Schedule::Length> lengths;
    std::vector<int32_t> pauses;
    // Starts at Length's default, so a missing first piece gets that length.
    Schedule::Length lastLength; // what a character without a clip is silent for
    QHash<QString, Clip> kept; // clips kept for the writing, within a small budget
    uint64_t keptBytes = 0;
    constexpr uint64_t KeepBudget = uint64_t{16} << 20;
    // Each load is given the clip loaded before it.
    Clip previous;
    const Clip *first = nullptr;
    Clip firstClip;
    const Clip *slowest = nullptr; // the lowest rate, the one converted the most
    Clip slowestClip;
    QString slowestName;
    bool same = true;
    OutputFormat out;
    uint32_t rate = 0;
    SampleFormat widest = SampleFormat::Invalid;
    bool anyFloat = false, allMono = true;
    uint32_t speakers = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // A silent character gets no piece, no length and no pause.
        if (!pausesBefore[static_cast<size_t>(i)])
            continue;
        const ClipDraw &draw = draws[static_cast<size_t>(i)];
        Piece piece;
        piece.file = index.find(characters[i], draw.variant);
        piece.path = piece.file.isEmpty() ? std::string() : QFile::encodeName(index.path(piece.file)).toStdString();
        LoadOutcome loaded = ClipLoader::load(piece.path, previous);
        previous = loaded.clip;
        piece.missing = loaded.result == LoadResult::Missing;
        piece.cents = piece.missing ? 0 : draw.cents;
        // Recorded so the writing pass can tell if the file changed.
        piece.clipFrames = previous.frames;
        // A pitched clip is as long as the window plays it at its own rate.
        piece.length = {Resampler::framesAt(previous.frames, Resampler::pitchedRate(previous.format.sampleRate, piece.cents),
                                            previous.format.sampleRate),
                        previous.format.sampleRate};
        // A missing character is silent for as long as the piece before it.
        if (piece.missing)
            piece.length = lastLength;
        lastLength = piece.length;
        if (!piece.missing) {
            const QString name = ExportTarget::quoted(index.path(piece.file));
            const SampleFormat encoding = sampleFormatOf(previous.format);
            // Any clip that is there but not loaded fails the whole export before the target is
            // opened.
            if (loaded.result != LoadResult::Loaded)
                return failed(whyUnusable(name, loaded));
            if (encoding == SampleFormat::Invalid)
                return failed(whyUnusable(name, LoadOutcome{previous, LoadResult::BadFormat, 0}));
            // firstClip holds a copy, so first stays valid as previous changes.
            if (!first) {
                firstClip = previous;
                first = &firstClip;
            } else if (!sameFormat(*first, previous)) {
                // One differing format turns off copying for the whole export.
                same = false;
            }
            // A pitched clip is resampled, never copied.
            if (piece.cents != 0)
                same = false;
            rate = std::max(rate, previous.format.sampleRate);
            if (!slowest || previous.format.sampleRate < slowest->format.sampleRate) {
                slowestClip = previous;
                slowest = &slowestClip;
                slowestName = name;
            }
            anyFloat = anyFloat || traitsOf(encoding).kind == SampleKind::Float;
            // The first encoding is taken while widest is still Invalid.
            if (bitsOf(encoding) > bitsOf(widest) || widest == SampleFormat::Invalid)
                widest = encoding;
            allMono = allMono && previous.format.channels == 1;
            for (uint32_t s : speakersOf(previous.format.channels, previous.channelMask))
                speakers |= previous.format.channels == 1 ? (FrontLeft | FrontRight) : s;
            // Only the first use of a file is kept, and only while the total stays within 16 MiB.
            // A clip over the budget is read again when it is written.
            if (!kept.contains(piece.file) && keptBytes + previous.block().size() <= KeepBudget) {
                kept.insert(piece.file, previous);
                keptBytes += previous.block().size();
            }
        }
        pieces.push_back(piece);
        lengths.push_back(piece.length);
        pauses.push_back(*pausesBefore[static_cast<size_t>(i)]);
        // Nothing is opened yet, so a cancel here has written nothing.
        if (cancelled())
            return cancelledResult(false);
    }
    // Every character was silent.
    if (pieces.empty()) {
        // Only silent characters: a valid file that holds no sound, in a plain format.
        out.encoding = SampleFormat::S16;
        out.mono = true;
        out.speakers = {FrontLeft};
        out.format.formatTag = FormatTag::Pcm;
        out.format.channels = 1;
        out.format.sampleRate = EmptyExportRate;
        out.format.bitsPerSample = 16;
        out.format.blockAlign = 2;
        out.format.byteRate = EmptyExportRate * 2;
    } else if (!first) {
        const QString sounds = ExportTarget::quoted(index.path(QStringLiteral("sounds")));
        if (request.folder.isEmpty())
            return failed(tr("No character of the phrase has a clip in %1: no FOLDER was given, so the clips were "
                             "looked for in the current folder.").arg(sounds));
        return failed(tr("No character of the phrase has a clip in %1.").arg(sounds));
    }

    // An empty phrase keeps the format set above.
    if (pieces.empty()) {
    } else if (same) {
        out.copy = true;
        out.encoding = sampleFormatOf(first->format);
        out.format = first->format;
        // Any extension bytes of the first clip's format are not carried into the header.
        out.format.extraSize = 0;
        out.mask = first->channelMask;
        out.mono = first->format.channels == 1;
    } else {
        // For example, 24-bit and 16-bit clips give the 24-bit format. An 8-bit clip counts as 16
        // bits, so 8-bit and 16-bit clips give S16. Any float clip gives F32.
        out.encoding = anyFloat ? SampleFormat::F32 : (bitsOf(widest) == 16 ? SampleFormat::S16 : widest);
        out.mono = allMono;
        if (allMono) {
            out.speakers = {FrontLeft};
        } else {
            // Speakers in ascending bit order, matching the mask's order in the file.
            for (uint32_t bit = 1; bit != 0; bit <<= 1) {
                if (speakers & bit)
                    out.speakers.push_back(bit);
            }
            out.mask = speakers;
        }
        const auto channels = static_cast<uint16_t>(out.speakers.size());
        const uint16_t bits = bitsOf(out.encoding);
        out.format.formatTag = out.encoding == SampleFormat::F32 ? FormatTag::IeeeFloat : FormatTag::Pcm;
        out.format.channels = channels;
        out.format.sampleRate = rate;
        out.format.bitsPerSample = bits;
        // For example, 2 channels at 24 bits give a block align of 6, and at 48000 Hz a byte rate
        // of 288000.
        out.format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
        out.format.byteRate = static_cast<uint32_t>(uint64_t{rate} * out.format.blockAlign);
    }
    if (checkWaveFormat(out.format) != FormatFault::None) {
        return failed(tr("The clips together need a format no WAV file can describe (channels: %1, bits: %2, "
                         "rate: %3 Hz); nothing was written.")
                          .arg(out.format.channels)
                          .arg(out.format.bitsPerSample)
                          .arg(out.format.sampleRate));
    }
    // The resampler's time grows with the ratio, and past some hundred thousand it does not end.
    if (!out.copy && slowest && out.format.sampleRate / slowest->format.sampleRate > LargestRateRatio) {
        return failed(tr("%1 at %2 Hz cannot be converted to %3 Hz, the rate of another clip: an export converts "
                         "rates at most %4 times apart. Nothing was written.")
                          .arg(slowestName)
                          .arg(slowest->format.sampleRate)
                          .arg(out.format.sampleRate)
                          .arg(LargestRateRatio));
    }

    // starts[i] is where piece i begins, and the last entry is the end of the data, which is why
    // starts[i + 1] is valid for every piece.
    const std::vector<int64_t> starts = Schedule::starts(lengths, pauses, request.pacing, out.format.sampleRate);
    const int64_t totalFrames = starts.back();
    const uint64_t dataBytes = static_cast<uint64_t>(totalFrames) * out.format.blockAlign;
    const uint32_t mask = out.mask;
    // An empty header means the data is too large for a WAV file.
    const Bytes head = WavWriter::header(out.format, mask, dataBytes);
    if (head.empty()) {
        return failed(tr("The export would take %L1 bytes, more than the %L2 a WAV file can hold; nothing was "
                         "written. Use a shorter pause or phrase.")
                          .arg(WavWriter::fileSize(out.format, mask, dataBytes))
                          .arg(WavWriter::LargestFile));
    }

    // The target is opened only after every check has passed, so a refused export touches no file.
    ExportTarget::Opened opened = ExportTarget::open(request.target, cancel);
    if (!opened.target)
        return failed(opened.error);
    ExportTarget &target = *opened.target;
    // Cancellation is reported before a write error, since a cancel also makes the writes fail.
    auto writeFailed = [&] {
        if (cancelled())
            return cancelledResult(target.isStream());
        if (request.target == QLatin1String("-"))
            return failed(tr("Writing to standard output failed part way (%1); the stream is cut.").arg(target.error()));
        if (target.isStream())
            return failed(tr("Writing to %1 failed part way (%2); the stream is cut.")
                              .arg(ExportTarget::quoted(request.target), target.error()));
        return failed(tr("Cannot write %1: %2. Nothing was written.")
                          .arg(ExportTarget::quoted(request.target), target.error()));
    };

    // Progress counts the frames past the header, capped at the total.
    Stream stream(target, cancel, [&](uint64_t bytes) {
        if (progress && bytes > head.size())
            progress(std::min<int64_t>(static_cast<int64_t>((bytes - head.size()) / out.format.blockAlign), totalFrames),
                     totalFrames);
    });
    if (!stream.put(head.data(), head.size()))
        return writeFailed();
    // A copied output uses the clips' own silence byte; a converted output's silence is zero.
    const uint8_t silence = out.copy ? silenceByte(out.format) : 0;
    int64_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (cancelled())
            return cancelledResult(target.isStream());
        if (progress)
            progress(at, totalFrames);
        const Piece &piece = pieces[i];
        // Fills the gap from where the previous clip ended to this piece's start.
        if (!stream.fill(silence, static_cast<uint64_t>(starts[i] - at) * out.format.blockAlign))
            return writeFailed();
        at = starts[i];
        // A clip never runs into the next one's start, nor past the end.
        const int64_t room = std::max<int64_t>(0, std::min(starts[i + 1], totalFrames) - at);
        if (piece.missing)
            continue;
        // A clip not kept comes back empty, with null samples, and is read again.
        Clip clip = kept.value(piece.file);
        if (!clip.samples) {
            LoadOutcome again = ClipLoader::load(piece.path, Clip{});
            // A reloaded clip must match the first reading's frames and rate, since the starts
            // were computed from them.
            if (again.result != LoadResult::Loaded || again.clip.frames != piece.clipFrames
                || again.clip.format.sampleRate != piece.length.rate) {
                return failed(
                    tr("%1 changed while the phrase was exported.").arg(ExportTarget::quoted(index.path(piece.file))));
            }
            clip = std::move(again.clip);
        }
        int64_t frames = 0;
        // A copied clip is cut to its room in whole frames.
        if (out.copy) {
            const std::span<const uint8_t> bytes = clip.bytes(clip.whole());
            const auto size = std::min<uint64_t>(bytes.size(), static_cast<uint64_t>(room) * out.format.blockAlign);
            if (!stream.put(bytes.data(), static_cast<size_t>(size)))
                return writeFailed();
            frames = static_cast<int64_t>(size / out.format.blockAlign);
        } else {
            ClipConverter converter(clip, piece.cents, out);
            if (!converter.ready())
                return failed(tr("The resampler cannot convert %1.").arg(ExportTarget::quoted(index.path(piece.file))));
            // The same length as the first reading gave, at the output rate.
            const int64_t converted = Resampler::framesAt(
                clip.frames, Resampler::pitchedRate(clip.format.sampleRate, piece.cents), out.format.sampleRate);
            frames = std::min(room, converted);
            if (!converter.write(stream, frames))
                return writeFailed();
        }
        // The rest of the room is filled as silence before the next piece.
        at += frames;
    }
    if (!stream.fill(silence, static_cast<uint64_t>(totalFrames - at) * out.format.blockAlign))
        return writeFailed();
    // The data chunk is padded to an even size.
    if (dataBytes & 1) {
        const uint8_t pad = 0;
        if (!stream.put(&pad, 1))
            return writeFailed();
    }
    // A cancel seen here stops before finish, so a file target is not renamed into place.
    if (cancelled())
        return cancelledResult(target.isStream());
    // Writes what remains buffered, then hands the written bytes to the target.
    if (!stream.flush() || !target.finish())
        return writeFailed();
    if (progress)
        progress(totalFrames, totalFrames);
    return {};
}
