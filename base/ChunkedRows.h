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
        while (!m_Chunks.empty())
            FreeFirst();
    }

    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }

    T& operator[](std::size_t i) { return At(m_nFront + i); }
    const T& operator[](std::size_t i) const { return const_cast<CChunkedRows&>(*this)[i]; }

    void push_back(const T& row) {
        const std::size_t at = m_nFront + m_nSize;
        if (m_Chunks.size() == 1 && at == m_nFirstSize && m_nFirstSize < kPerChunk)
            GrowFirst();
        else if (at / kPerChunk == m_Chunks.size())
            m_Chunks.push_back(m_Allocator.allocate(m_Chunks.empty() ? m_nFirstSize : kPerChunk));
        std::construct_at(&At(at), row);
        ++m_nSize;
    }

    // Removes the first n rows (n <= size()); a chunk goes back once all its rows have.
    void erase_front(std::size_t n) {
        m_nFront += n;
        m_nSize -= n;
        if (m_nSize == 0) {
            // Nothing left: the last chunk is kept for the next rows, from its start.
            while (m_Chunks.size() > 1)
                FreeFirst();
            m_nFront = 0;
            return;
        }
        for (; m_nFront >= kPerChunk; m_nFront -= kPerChunk)
            FreeFirst();
    }

private:
    T& At(std::size_t at) { return m_Chunks[at / kPerChunk][at % kPerChunk]; }

    void GrowFirst() {
        const std::size_t size = std::min(kPerChunk, 2 * m_nFirstSize);
        T* grown = m_Allocator.allocate(size);
        std::memcpy(static_cast<void*>(grown), m_Chunks.front(), m_nFirstSize * sizeof(T));
        m_Allocator.deallocate(m_Chunks.front(), m_nFirstSize);
        m_Chunks.front() = grown;
        m_nFirstSize = size;
    }
    void FreeFirst() {
        m_Allocator.deallocate(m_Chunks.front(), m_nFirstSize);
        m_Chunks.pop_front();
        m_nFirstSize = kPerChunk; // any chunk after the first is whole
    }

    std::deque<T*> m_Chunks;
    std::size_t m_nFirstSize = kFirstRows; // rows the first chunk has room for
    std::size_t m_nFront = 0;              // rows of the first chunk already gone
    std::size_t m_nSize = 0;
    [[no_unique_address]] CHugePageAllocator<T> m_Allocator;
};
