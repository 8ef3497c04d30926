#pragma once

#include "base/HugePageAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <type_traits>

// Rows kept in order in chunks of one huge page each (65,536 rows of 32 bytes): a new
// row never moves the others, an index is one division, and the oldest rows leave a chunk at
// a time. Beside std::deque, whose blocks are 512 bytes, a million rows ask for memory 18
// times instead of 70,000, and each first touch maps 2 MiB at once. A short list does not
// hold a huge page: the first chunk starts at 64 KiB and doubles until it is whole, before a
// second one is taken.
template <class T> class CChunkedRows {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr std::size_t kPerChunk = CHugePageAllocator<T>::kHugePage / sizeof(T);
    static constexpr std::size_t kFirstRows = std::max<std::size_t>(1, (64 << 10) / sizeof(T));

    CChunkedRows() = default;
    CChunkedRows(const CChunkedRows&) = delete;
    CChunkedRows& operator=(const CChunkedRows&) = delete;
    ~CChunkedRows() {
        while (!m_chunks.empty())
            FreeFirst();
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t i) { return At(m_front + i); }
    const T& operator[](std::size_t i) const { return const_cast<CChunkedRows&>(*this)[i]; }

    void push_back(const T& row) {
        const std::size_t at = m_front + m_size;
        if (m_chunks.size() == 1 && at == m_firstSize && m_firstSize < kPerChunk)
            GrowFirst();
        else if (at / kPerChunk == m_chunks.size())
            m_chunks.push_back(m_allocator.allocate(m_chunks.empty() ? m_firstSize : kPerChunk));
        std::construct_at(&At(at), row);
        ++m_size;
    }

    // Removes the first n rows (n <= size()); a chunk goes back once all its rows have.
    void erase_front(std::size_t n) {
        m_front += n;
        m_size -= n;
        if (m_size == 0) {
            // Nothing left: the last chunk is kept for the next rows, from its start.
            while (m_chunks.size() > 1)
                FreeFirst();
            m_front = 0;
            return;
        }
        for (; m_front >= kPerChunk; m_front -= kPerChunk)
            FreeFirst();
    }

private:
    T& At(std::size_t at) { return m_chunks[at / kPerChunk][at % kPerChunk]; }

    void GrowFirst() {
        const std::size_t size = std::min(kPerChunk, 2 * m_firstSize);
        T* grown = m_allocator.allocate(size);
        std::memcpy(static_cast<void*>(grown), m_chunks.front(), m_firstSize * sizeof(T));
        m_allocator.deallocate(m_chunks.front(), m_firstSize);
        m_chunks.front() = grown;
        m_firstSize = size;
    }
    void FreeFirst() {
        m_allocator.deallocate(m_chunks.front(), m_firstSize);
        m_chunks.pop_front();
        m_firstSize = kPerChunk; // any chunk after the first is whole
    }

    std::deque<T*> m_chunks;
    std::size_t m_firstSize = kFirstRows; // rows the first chunk has room for
    std::size_t m_front = 0;              // rows of the first chunk already gone
    std::size_t m_size = 0;
    [[no_unique_address]] CHugePageAllocator<T> m_allocator;
};
