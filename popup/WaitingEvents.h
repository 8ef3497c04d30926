// The numbers of the events whose popups wait for room on screen, newest taken first.
// Events arrive numbered one after the other, so the waiting numbers are kept as runs of
// consecutive numbers: a flood of a million waiting popups costs a few bytes, not eight
// per event. Plain C++.
#pragma once

#include <cstdint>
#include <deque>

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

private:
    struct Run {
        std::uint64_t first, last;
    };
    std::deque<Run> m_Runs;
    std::uint64_t m_nSize = 0;
};
