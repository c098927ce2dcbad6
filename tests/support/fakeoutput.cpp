/*
 * Fakes an audio output for tests, with at most one open handle and one written buffer pending.
 * Every call is logged before its handle is checked, so refused calls show in ops() too. Done
 * arrives only through finish(), which reset() and, when asked, write() call.
 */
#include "fakeoutput.h"

std::vector<std::string> FakeOutput::ops() const
{
    std::vector<std::string> out;
    for (const Call &c : calls)
        out.push_back(c.op);
    return out;
}

OutputResult FakeOutput::check(OutputHandle handle) const
{
    // A handle from an earlier open, or any handle after close, is InvalidHandle.
    return m_open && handle == m_current ? OutputResult::Ok : OutputResult::InvalidHandle;
}

void FakeOutput::finish()
{
    // finish() does nothing without a pending buffer, so a second call sends no second Done.
    if (!m_pending)
        return;
    // Pending is cleared before the callback, so a callback that unprepares or closes is not told
    // StillPlaying.
    m_pending = false;
    if (m_buffer)
        m_buffer->flags = (m_buffer->flags & ~BufferFlag::Queued) | BufferFlag::Done;
    ++dones;
    m_callback(m_current, OutputNotice::Done, m_context);
}

OutputResult FakeOutput::open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                              OutputCallback callback, void *context)
{
    ++opens;
    lastDevice = deviceId;
    lastFormat = format;
    calls.push_back({"open", 0});
    // A failed open still counts and logs the call, but leaves *handle and the open state as they
    // were.
    if (openResult != OutputResult::Ok)
        return openResult;
    // Handles start at 100 and grow with each successful open, so a stale handle never matches.
    m_current = *handle = m_next++;
    m_open = true;
    m_callback = callback;
    m_context = context;
    return OutputResult::Ok;
}

OutputResult FakeOutput::prepare(OutputHandle handle, OutputBuffer *buffer)
{
    calls.push_back({"prepare", handle});
    if (const OutputResult r = check(handle); r != OutputResult::Ok)
        return r;
    buffer->flags |= BufferFlag::Prepared;
    return OutputResult::Ok;
}

OutputResult FakeOutput::write(OutputHandle handle, OutputBuffer *buffer)
{
    calls.push_back({"write", handle});
    if (const OutputResult r = check(handle); r != OutputResult::Ok)
        return r;
    // A forced write failure comes after the handle check and does not count as a write or leave a
    // buffer pending.
    if (writeResult != OutputResult::Ok)
        return writeResult;
    ++writes;
    lastData = buffer->data;
    lastLength = buffer->length;
    m_buffer = buffer;
    buffer->flags |= BufferFlag::Queued;
    m_pending = true;
    if (doneDuringWrite)
        finish();
    return OutputResult::Ok;
}

OutputResult FakeOutput::reset(OutputHandle handle)
{
    calls.push_back({"reset", handle});
    if (const OutputResult r = check(handle); r != OutputResult::Ok)
        return r;
    finish();
    return OutputResult::Ok;
}

OutputResult FakeOutput::unprepare(OutputHandle handle, OutputBuffer *buffer)
{
    calls.push_back({"unprepare", handle});
    if (const OutputResult r = check(handle); r != OutputResult::Ok)
        return r;
    // A buffer still pending cannot be unprepared or closed; reset() first ends it.
    if (m_pending)
        return OutputResult::StillPlaying;
    buffer->flags &= ~BufferFlag::Prepared;
    return OutputResult::Ok;
}

OutputResult FakeOutput::close(OutputHandle handle)
{
    calls.push_back({"close", handle});
    if (const OutputResult r = check(handle); r != OutputResult::Ok)
        return r;
    if (m_pending)
        return OutputResult::StillPlaying;
    m_open = false;
    m_buffer = nullptr;
    return OutputResult::Ok;
}
