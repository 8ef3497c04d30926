#pragma once

#include "base/HugePageAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define KALVARO_STREAMING_STORES 1
#endif

// A growing array that one thread fills and another thread reads after it was handed over:
// the reader thread's reports on their way to the window's thread.
//
// Elements are appended with streaming (non-temporal) stores on x86-64, so the filling thread
// never first takes a cache line from the core that read it last, which cost more than the
// rest of reading a report (docs/ARCHITECTURE.md, step 2); elsewhere they are plain copies.
//
// Streaming stores are not ordered with the stores after them: Seal() must be called after
// the last Append() and before another thread is told of the elements (before the lock that
// hands them over is released).
template <class T> class CHandOverArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr std::size_t kFirstCapacity = std::max<std::size_t>(1, (16 << 10) / sizeof(T));

    CHandOverArray() = default;
    CHandOverArray(const CHandOverArray&) = delete;
    CHandOverArray& operator=(const CHandOverArray&) = delete;
    CHandOverArray(CHandOverArray&& other) noexcept { swap(other); }
    CHandOverArray& operator=(CHandOverArray&& other) noexcept {
        CHandOverArray gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~CHandOverArray() {
        if (m_data)
            CHugePageAllocator<T>().deallocate(m_data, m_capacity);
    }

    void swap(CHandOverArray& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    const T* data() const { return m_data; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t capacity() const { return m_capacity; }
    // Keeps the memory for the next elements.
    void clear() { m_size = 0; }
    // Room for capacity elements in all, so that appending up to there never moves them.
    void Reserve(std::size_t capacity) {
        if (capacity > m_capacity)
            Grow(capacity, capacity);
    }

    void Append(const T& item) {
        if (m_size == m_capacity)
            Grow(m_size + 1, 2 * m_capacity);
        Store(m_data + m_size, &item, 1);
        ++m_size;
    }

    void Append(const CHandOverArray& other) {
        if (other.empty())
            return;
        if (m_capacity - m_size < other.m_size)
            Grow(m_size + other.m_size, 2 * m_capacity);
        Store(m_data + m_size, other.m_data, other.m_size);
        m_size += other.m_size;
    }

    // Makes every element appended so far visible to other threads before any later store.
    static void Seal() {
#ifdef KALVARO_STREAMING_STORES
        _mm_sfence();
#endif
    }

private:
    static void Store(T* to, const T* from, std::size_t count) {
#ifdef KALVARO_STREAMING_STORES
        if constexpr (sizeof(T) % sizeof(long long) == 0 && alignof(T) >= alignof(long long)) {
            // Through 8-byte words: the element's own alignment is all the array promises.
            auto* words = reinterpret_cast<long long*>(to);
            const std::size_t n = count * sizeof(T) / sizeof(long long);
            for (std::size_t i = 0; i < n; ++i) {
                long long word;
                std::memcpy(&word, reinterpret_cast<const char*>(from) + i * sizeof word,
                            sizeof word);
                _mm_stream_si64(words + i, word);
            }
            return;
        }
#endif
        std::memcpy(static_cast<void*>(to), from, count * sizeof(T));
    }

    // To room for atLeast elements, and for wanted when that is more.
    void Grow(std::size_t atLeast, std::size_t wanted) {
        const std::size_t capacity = std::max({atLeast, wanted, kFirstCapacity});
        T* data = CHugePageAllocator<T>().allocate(capacity);
        if (m_size > 0)
            std::memcpy(static_cast<void*>(data), m_data, m_size * sizeof(T));
        if (m_data)
            CHugePageAllocator<T>().deallocate(m_data, m_capacity);
        m_data = data;
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
