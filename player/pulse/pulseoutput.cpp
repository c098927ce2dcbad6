#include "pulseoutput.h"

#include "pulseconnection.h"
#include "pulsestream.h"
#include "pulsestreamkeeper.h"

#include <mutex>

namespace {

// The sample format a format record names, or false when the output refuses it. Only the
// 18 bytes of the record are looked at; cbSize announces nothing we would read.
bool sampleSpecFor(const WaveFormat &f, pa_sample_spec *spec)
{
    pa_sample_format_t sample = PA_SAMPLE_INVALID;
    switch (f.formatTag) {
    case FormatTag::Pcm:
        switch (f.bitsPerSample) {
        case 8: sample = PA_SAMPLE_U8; break;
        case 16: sample = PA_SAMPLE_S16LE; break;
        case 24: sample = PA_SAMPLE_S24LE; break;
        case 32: sample = PA_SAMPLE_S32LE; break;
        default: return false;
        }
        break;
    case FormatTag::IeeeFloat:
        if (f.bitsPerSample != 32)
            return false;
        sample = PA_SAMPLE_FLOAT32LE;
        break;
    case FormatTag::ALaw:
    case FormatTag::MuLaw:
        if (f.bitsPerSample != 8)
            return false;
        sample = f.formatTag == FormatTag::ALaw ? PA_SAMPLE_ALAW : PA_SAMPLE_ULAW;
        break;
    default:
        return false;
    }
    if (f.channels == 0 || f.channels > PA_CHANNELS_MAX || f.sampleRate == 0)
        return false;
    // The consistency the system's own checks demand, so that frames and bytes agree.
    const uint32_t align = uint32_t{f.channels} * f.bitsPerSample / 8;
    if (f.blockAlign != align || uint64_t{f.byteRate} != uint64_t{f.sampleRate} * align)
        return false;
    spec->format = sample;
    spec->rate = f.sampleRate;
    spec->channels = static_cast<uint8_t>(f.channels);
    return pa_sample_spec_valid(spec) != 0;
}

} // namespace

// One open handle: its stream, its caller's callback, and the one buffer written to it.
struct PulseOutput::OpenOutput {
    OutputHandle handle = 0;
    OutputCallback callback = nullptr;
    void *context = nullptr;
    std::unique_ptr<PulseStream> stream;
    // The written buffer until its Done notice; the caller keeps it alive until close.
    OutputBuffer *buffer = nullptr;

    // The stream has finished the buffer's clip: the buffer's one Done.
    static void finished(void *listener)
    {
        auto *self = static_cast<OpenOutput *>(listener);
        OutputBuffer *done = std::exchange(self->buffer, nullptr);
        if (!done)
            return;
        done->flags = (done->flags & ~BufferFlag::Queued) | BufferFlag::Done;
        if (self->callback)
            self->callback(self->handle, OutputNotice::Done, self->context);
    }
};

PulseOutput::PulseOutput()
    : m_connection(std::make_unique<PulseConnection>()), m_keeper(std::make_unique<PulseStreamKeeper>(*m_connection))
{}

PulseOutput::~PulseOutput()
{
    if (!m_connection->isStarted())
        return;
    // Whoever still has a buffer here is going away too: no notices, just let go.
    std::lock_guard guard(*m_connection);
    m_outputs.clear();
    m_keeper->clear();
}

template <typename F>
OutputResult PulseOutput::withOutput(OutputHandle handle, F f)
{
    if (!m_connection->isStarted())
        return OutputResult::InvalidHandle;
    if (m_connection->inLoopThread())
        return OutputResult::Error; // from a notice: it would wait for itself
    std::lock_guard guard(*m_connection);
    const auto it = m_outputs.find(handle);
    return it == m_outputs.end() ? OutputResult::InvalidHandle : f(*it->second);
}

OutputResult PulseOutput::open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                               OutputCallback callback, void *context)
{
    if (!handle)
        return OutputResult::Error;
    if (deviceId != DefaultDevice)
        return OutputResult::BadDevice;
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (!sampleSpecFor(format, &spec) || !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX))
        return OutputResult::BadFormat;
    if (!m_connection->start())
        return OutputResult::NoMemory;
    if (m_connection->inLoopThread())
        return OutputResult::Error;

    std::lock_guard guard(*m_connection);
    if (const OutputResult r = m_connection->connect(); r != OutputResult::Ok)
        return r;
    std::unique_ptr<PulseStream> stream = m_keeper->take(spec);
    if (!stream) {
        stream = std::make_unique<PulseStream>(*m_connection);
        if (const OutputResult r = stream->open(spec, map); r != OutputResult::Ok)
            return r;
    }

    auto output = std::make_unique<OpenOutput>();
    do
        ++m_lastHandle;
    while (m_lastHandle == 0 || m_outputs.count(m_lastHandle));
    output->handle = *handle = m_lastHandle;
    output->callback = callback;
    output->context = context;
    output->stream = std::move(stream);
    m_outputs.emplace(output->handle, std::move(output));
    return OutputResult::Ok;
}

OutputResult PulseOutput::prepare(OutputHandle handle, OutputBuffer *buffer)
{
    return withOutput(handle, [&](OpenOutput &) {
        if (!buffer)
            return OutputResult::Error;
        buffer->flags |= BufferFlag::Prepared;
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::write(OutputHandle handle, OutputBuffer *buffer)
{
    return withOutput(handle, [&](OpenOutput &o) {
        if (!buffer || (buffer->length > 0 && !buffer->data))
            return OutputResult::Error;
        if (!(buffer->flags & BufferFlag::Prepared))
            return OutputResult::Unprepared;
        if (o.buffer)
            return OutputResult::StillPlaying;
        // Queued before the stream sees it: Done may come before play returns.
        const uint32_t flags = buffer->flags;
        buffer->flags = (flags & ~BufferFlag::Done) | BufferFlag::Queued;
        o.buffer = buffer;
        const OutputResult r = o.stream->play(buffer->data, buffer->length, &OpenOutput::finished, &o);
        if (r != OutputResult::Ok) {
            // Refused, so no Done is due for it.
            o.buffer = nullptr;
            buffer->flags = flags;
        }
        return r;
    });
}

OutputResult PulseOutput::reset(OutputHandle handle)
{
    return withOutput(handle, [&](OpenOutput &o) {
        o.stream->stop();
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::unprepare(OutputHandle handle, OutputBuffer *buffer)
{
    return withOutput(handle, [&](OpenOutput &o) {
        if (!buffer)
            return OutputResult::Error;
        if (o.buffer == buffer)
            return OutputResult::StillPlaying;
        buffer->flags &= ~BufferFlag::Prepared;
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::close(OutputHandle handle)
{
    return withOutput(handle, [&](OpenOutput &o) {
        // A buffer still playing is returned first: it gets its one Done. The stream stays a
        // while for the next clip.
        o.stream->stop();
        m_keeper->keep(std::move(o.stream));
        m_outputs.erase(handle);
        return OutputResult::Ok;
    });
}
