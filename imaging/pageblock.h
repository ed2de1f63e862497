#pragma once

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include <cstddef>
#include <type_traits>

namespace robotlink::imaging {

// Memory for a large table, mapped straight from the kernel: zero-filled and
// committed page by page on its first write, so the parts a picture never
// reaches cost nothing. Blocks of 2 MiB and more are aligned and advised to
// 2 MiB pages: on a virtual machine the first write of each 4 KiB page can
// cost several microseconds, which made the first image's tables alone take
// tens of milliseconds; with large pages a 6 MB table takes three faults.
class PageBlock
{
public:
    // Under AddressSanitizer a block comes from the checked heap instead, so
    // that a step past a table's end is still caught; it is zeroed there.
    static constexpr bool FromKernel =
#if defined(__SANITIZE_ADDRESS__)
        false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        false;
#else
        true;
#endif
#else
        true;
#endif

    PageBlock() = default;
    // Throws std::bad_alloc when the kernel refuses the mapping.
    explicit PageBlock(size_t bytes);
    ~PageBlock();
    PageBlock(PageBlock &&other) noexcept;
    PageBlock &operator=(PageBlock &&other) noexcept;
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;

    std::byte *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    void release() noexcept;

    std::byte *m_data = nullptr;
    size_t m_size = 0;   // as asked for
    size_t m_mapped = 0; // as mapped
};

// An array of plain values on a PageBlock, sized to what is asked of it and
// grown when more is asked. Its elements start as all-zero bytes; growing
// beyond the capacity drops the contents (the new block is zero again), so
// it suits tables that are filled anew for every use.
template <typename T>
class PageArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a PageArray holds plain values only");

public:
    PageArray() = default;
    explicit PageArray(size_t count) { resize(count); }

    void resize(size_t count)
    {
        if (count > m_capacity) {
            m_block = PageBlock(count * sizeof(T));
            m_capacity = count;
        }
        m_count = count;
    }
    size_t size() const { return m_count; }
    T *data() { return reinterpret_cast<T *>(m_block.data()); }
    const T *data() const { return reinterpret_cast<const T *>(m_block.data()); }
    T &operator[](size_t i) { return data()[i]; }
    const T &operator[](size_t i) const { return data()[i]; }

private:
    PageBlock m_block;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

// Gives buffer room for at least bytes. Room of 2 MiB and more is taken as a
// whole number of 2 MiB pages less one small page (the allocator's and the
// array's headers fit in it) and advised to large pages like a PageBlock.
void reserveLarge(QByteArray &buffer, qsizetype bytes);

// A picture whose pixels lie in a PageBlock of its own, freed with the last
// copy of the picture; a null picture when the memory is refused. It behaves
// as any QImage: a writer to a shared copy detaches.
QImage largePicture(qint32 width, qint32 height, QImage::Format format);

} // namespace robotlink::imaging
