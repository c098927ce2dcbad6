#include "fakeoutput.h"

std::vector<std::string> FakeOutput::ops() const
{
    std::vector<std::string> out;
    for (const Call &c : calls)
        out.push_back(c.op);
    return out;
}

uint32_t FakeOutput::check(OutputHandle handle) const
{
    return m_open && handle == m_current ? OutputResult::NoError : OutputResult::InvalidHandle;
}

void FakeOutput::finish()
{
    if (!m_pending)
        return;
    m_pending = false;
    if (m_header)
        m_header->dwFlags = (m_header->dwFlags & ~BufferFlag::InQueue) | BufferFlag::Done;
    ++dones;
    m_callback(m_current, OutputMessage::Done, m_instance, 0, 0);
}

uint32_t FakeOutput::open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                          OutputCallback callback, uintptr_t instance, uint32_t)
{
    ++opens;
    lastDevice = deviceId;
    lastFormat = format;
    calls.push_back({"open", 0});
    if (openResult != OutputResult::NoError)
        return openResult;
    m_current = *handle = m_next++;
    m_open = true;
    m_callback = callback;
    m_instance = instance;
    return OutputResult::NoError;
}

uint32_t FakeOutput::prepare(OutputHandle handle, BufferHeader *header, uint32_t)
{
    calls.push_back({"prepare", handle});
    if (const uint32_t r = check(handle))
        return r;
    header->dwFlags |= BufferFlag::Prepared;
    return OutputResult::NoError;
}

uint32_t FakeOutput::write(OutputHandle handle, BufferHeader *header, uint32_t)
{
    calls.push_back({"write", handle});
    if (const uint32_t r = check(handle))
        return r;
    if (writeResult != OutputResult::NoError)
        return writeResult;
    ++writes;
    lastData = header->lpData;
    lastLength = header->dwBufferLength;
    m_header = header;
    header->dwFlags |= BufferFlag::InQueue;
    m_pending = true;
    if (doneDuringWrite)
        finish();
    return OutputResult::NoError;
}

uint32_t FakeOutput::reset(OutputHandle handle)
{
    calls.push_back({"reset", handle});
    if (const uint32_t r = check(handle))
        return r;
    finish();
    return OutputResult::NoError;
}

uint32_t FakeOutput::unprepare(OutputHandle handle, BufferHeader *header, uint32_t)
{
    calls.push_back({"unprepare", handle});
    if (const uint32_t r = check(handle))
        return r;
    if (m_pending)
        return OutputResult::StillPlaying;
    header->dwFlags &= ~BufferFlag::Prepared;
    return OutputResult::NoError;
}

uint32_t FakeOutput::close(OutputHandle handle)
{
    calls.push_back({"close", handle});
    if (const uint32_t r = check(handle))
        return r;
    if (m_pending)
        return OutputResult::StillPlaying;
    m_open = false;
    m_header = nullptr;
    return OutputResult::NoError;
}
