#include "clipblock.h"

#include <cstdlib>

void ClipBlock::FreeDeleter::operator()(uint8_t *p) const
{
    std::free(p);
}

ClipBlock ClipBlock::allocate(uint64_t size)
{
    ClipBlock block;
    if (size > SIZE_MAX)
        return block;
    // calloc: large blocks come as fresh zero pages, so a declared size costs nothing until it is read into.
    // A zero-size block is still a block (one that holds nothing).
    block.m_data.reset(static_cast<uint8_t *>(std::calloc(size ? size : 1, 1)));
    if (block.m_data)
        block.m_size = size;
    return block;
}

void ClipBlock::release()
{
    m_data.reset();
    m_size = 0;
}
