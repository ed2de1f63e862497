#include "pageblock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

// Not yet in every C library's headers; kernels before 6.1 refuse it.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace robotlink::imaging {

namespace {

constexpr size_t LargePage = size_t(2) << 20;

size_t roundUp(size_t value, size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

} // namespace

PageBlock::PageBlock(size_t bytes) : m_size(bytes)
{
    if (bytes == 0)
        return;
    if constexpr (!FromKernel) {
        m_data = static_cast<std::byte *>(std::calloc(bytes, 1));
        if (!m_data)
            throw std::bad_alloc();
        return;
    }
    const bool large = bytes >= LargePage;
    const size_t mapped = roundUp(bytes, large ? LargePage : size_t(4096));
    if (mapped < bytes)
        throw std::bad_alloc();
    // A large block is mapped with one large page to spare, and the spare
    // parts before and after the first large-page boundary are given back.
    const size_t asked = large ? mapped + LargePage : mapped;
    void *start = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw std::bad_alloc();
    auto *bytesAt = static_cast<std::byte *>(start);
    if (large) {
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        const size_t head = roundUp(address, LargePage) - address;
        if (head > 0)
            munmap(start, head);
        munmap(bytesAt + head + mapped, LargePage - head);
        bytesAt += head;
        // Only a hint: without large pages the block works page by page.
        madvise(bytesAt, mapped, MADV_HUGEPAGE);
    }
    m_data = bytesAt;
    m_mapped = mapped;
}

PageBlock::~PageBlock()
{
    release();
}

PageBlock::PageBlock(PageBlock &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

PageBlock &PageBlock::operator=(PageBlock &&other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void PageBlock::release() noexcept
{
    if (m_data && !FromKernel)
        std::free(m_data);
    else if (m_data)
        munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = m_mapped = 0;
}

void reserveLarge(QByteArray &buffer, qsizetype bytes)
{
    if (buffer.capacity() >= bytes)
        return;
    if (bytes < qsizetype(LargePage)) {
        buffer.reserve(bytes);
        return;
    }
    constexpr size_t SmallPage = 4096;
    buffer.reserve(qsizetype(roundUp(size_t(bytes) + SmallPage, LargePage) - SmallPage));
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto first = start / SmallPage * SmallPage;
    const auto end = roundUp(start + size_t(buffer.capacity()), SmallPage);
    madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    // The kernel maps a length of whole large pages at a large-page boundary,
    // so the headers in front of the room share its first large page. They
    // were written before the advice and made that page small pages: each of
    // its other 511 would fault on its own. When that large page holds only
    // the headers and the room, it is collapsed into one large page now (only
    // a hint again: the collapse copies what is there and changes no byte).
    const std::uintptr_t head = start / LargePage * LargePage;
    if (start - head < SmallPage && head + LargePage <= end)
        madvise(reinterpret_cast<void *>(head), LargePage, MADV_COLLAPSE);
}

QImage largePicture(qint32 width, qint32 height, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (width < 1 || height < 1 || depth == 0)
        return QImage(width, height, format);
    // Rows aligned to 32 bits, as QImage lays out its own.
    const qsizetype rowBytes = (qsizetype(width) * depth + 31) / 32 * 4;
    PageBlock *block = nullptr;
    try {
        block = new PageBlock(size_t(rowBytes) * size_t(height));
    } catch (const std::bad_alloc &) {
        return QImage();
    }
    QImage picture(reinterpret_cast<uchar *>(block->data()), width, height, rowBytes, format,
                   [](void *info) { delete static_cast<PageBlock *>(info); }, block);
    if (picture.isNull())
        delete block;
    return picture;
}

} // namespace robotlink::imaging
