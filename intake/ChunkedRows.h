#pragma once

#include "intake/HugePageAllocator.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <type_traits>

// Rows kept in order in chunks of one huge page each (about 58,000 rows of 36 bytes): a new
// row never moves the others, an index is one division, and the oldest rows leave a chunk at
// a time. Beside std::deque, whose blocks are 512 bytes, a million rows ask for memory 18
// times instead of 70,000, and each first touch maps 2 MiB at once.
template <class T> class CChunkedRows {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr std::size_t kPerChunk = CHugePageAllocator<T>::kHugePage / sizeof(T);

    CChunkedRows() = default;
    CChunkedRows(const CChunkedRows&) = delete;
    CChunkedRows& operator=(const CChunkedRows&) = delete;
    ~CChunkedRows() {
        for (T* chunk : m_chunks)
            m_allocator.deallocate(chunk, kPerChunk);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t i) { return At(m_front + i); }
    const T& operator[](std::size_t i) const { return const_cast<CChunkedRows&>(*this)[i]; }

    void push_back(const T& row) {
        const std::size_t at = m_front + m_size;
        if (at / kPerChunk == m_chunks.size())
            m_chunks.push_back(m_allocator.allocate(kPerChunk));
        std::construct_at(&At(at), row);
        ++m_size;
    }

    // Removes the first n rows (n <= size()); a chunk goes back once all its rows have.
    void erase_front(std::size_t n) {
        m_front += n;
        m_size -= n;
        if (m_size == 0) {
            // Nothing left: the last chunk is kept for the next rows, from its start.
            while (m_chunks.size() > 1) {
                m_allocator.deallocate(m_chunks.front(), kPerChunk);
                m_chunks.pop_front();
            }
            m_front = 0;
            return;
        }
        for (; m_front >= kPerChunk; m_front -= kPerChunk) {
            m_allocator.deallocate(m_chunks.front(), kPerChunk);
            m_chunks.pop_front();
        }
    }

private:
    T& At(std::size_t at) { return m_chunks[at / kPerChunk][at % kPerChunk]; }

    std::deque<T*> m_chunks;
    std::size_t m_front = 0; // rows of the first chunk already gone
    std::size_t m_size = 0;
    [[no_unique_address]] CHugePageAllocator<T> m_allocator;
};
