#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

// Bytes held now in huge-page arrays, which malloc's own statistics do not see.
inline std::atomic<std::size_t> g_nHugePageBytes{0};

// An allocator for large arrays that a flood fills fast: the journal's waiting reports, the
// event list's rows, the string pool's table. An array of more than 1 MiB is rounded up to
// whole 2 MiB huge pages, starts on a 2 MiB boundary and asks the system for huge pages
// (transparent huge pages on Linux), so a first touch maps 2 MiB at once instead of 4 KiB,
// since that first touch is what a flood's fresh memory costs (docs/performance.md). Smaller
// arrays, and systems without huge pages, get ordinary memory. (1 MiB itself is small: the
// event list's first chunk grows through 1 MiB on its way to a whole huge page, and a list of
// that size would hold 2 MiB for it.)
template <class T> class CHugePageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    CHugePageAllocator() noexcept = default;
    template <class U> CHugePageAllocator(const CHugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes <= kHugePage / 2)
            return static_cast<T*>(::operator new(bytes));
        void* p = MapAligned(Rounded(bytes));
        g_nHugePageBytes += Rounded(bytes);
        return static_cast<T*>(p);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        // The unsized forms: the size is only a hint (libstdc++ calls free(), which takes none),
        // and clang before 19 declares the sized ones only with -fsized-deallocation.
        if (bytes <= kHugePage / 2) {
            ::operator delete(p);
            return;
        }
        g_nHugePageBytes -= Rounded(bytes);
#ifdef __linux__
        munmap(p, Rounded(bytes));
#else
        ::operator delete (p, std::align_val_t{kHugePage});
#endif
    }

    template <class U> bool operator==(const CHugePageAllocator<U>&) const noexcept {
        return true;
    }

private:
    static std::size_t Rounded(std::size_t bytes) {
        return (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }

    // Exactly `bytes` (whole huge pages) on a huge-page boundary. Mapped directly: malloc's
    // aligned allocation would reserve twice the size for the alignment.
    static void* MapAligned(std::size_t bytes) {
#ifdef __linux__
        void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start)
            munmap(p, aligned - start);
        munmap(reinterpret_cast<void*>(aligned + bytes), start + kHugePage - aligned); // the tail
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE); // a hint only
        return reinterpret_cast<void*>(aligned);
#else
        return ::operator new (bytes, std::align_val_t{kHugePage});
#endif
    }
};
