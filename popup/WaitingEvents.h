// The numbers of the events whose popups wait for room on screen, newest taken first.
// Events arrive numbered one after the other, so the waiting numbers are kept as runs of
// consecutive numbers: a flood of a million waiting popups costs a few bytes, not eight
// per event. Plain C++.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>

class CWaitingEvents {
public:
    void PushBack(std::uint64_t seq) {
        if (!m_Runs.empty() && m_Runs.back().last + 1 == seq)
            ++m_Runs.back().last;
        else
            m_Runs.push_back({seq, seq});
        ++m_nSize;
    }
    // The number pushed last and not taken yet; the queue must not be empty.
    std::uint64_t Back() const { return m_Runs.back().last; }
    void PopBack() {
        Run& run = m_Runs.back();
        if (run.first == run.last)
            m_Runs.pop_back();
        else
            --run.last;
        --m_nSize;
    }
    std::uint64_t Size() const { return m_nSize; }
    bool Empty() const { return m_nSize == 0; }
    void Clear() {
        m_Runs.clear();
        m_nSize = 0;
    }
    // Takes out the numbers of sorted (a range of them in ascending order) wherever they
    // wait; the others keep their order.
    template <class Sorted> void Remove(const Sorted& sorted) {
        Rebuild([&sorted](const Run& run, std::deque<Run>& kept) {
            std::uint64_t from = run.first;
            for (auto it = std::lower_bound(std::begin(sorted), std::end(sorted), run.first);
                 it != std::end(sorted) && *it <= run.last; ++it) {
                if (*it > from)
                    kept.push_back({from, *it - 1});
                from = *it + 1;
            }
            if (from <= run.last && from >= run.first) // from wraps past the largest number
                kept.push_back({from, run.last});
        });
    }
    // Takes out every number up to last.
    void RemoveUpTo(std::uint64_t last) {
        Rebuild([last](const Run& run, std::deque<Run>& kept) {
            if (run.last > last)
                kept.push_back({std::max(run.first, last + 1), run.last});
        });
    }

private:
    struct Run {
        std::uint64_t first, last;
    };
    template <class KeepOf> void Rebuild(KeepOf keepOf) {
        std::deque<Run> kept;
        for (const Run& run : m_Runs)
            keepOf(run, kept);
        m_Runs = std::move(kept);
        m_nSize = 0;
        for (const Run& run : m_Runs)
            m_nSize += run.last - run.first + 1;
    }
    std::deque<Run> m_Runs;
    std::uint64_t m_nSize = 0;
};
