// Keeps each distinct text once and names it by a small number, so that a
// million event rows from a handful of DVRs hold their user names and
// passwords in a few bytes each.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

class CStringPool {
public:
    CStringPool() { Intern({}); } // id 0 is the empty text

    std::uint32_t Intern(std::string_view text) {
        if (auto it = m_ids.find(text); it != m_ids.end())
            return it->second;
        const auto id = static_cast<std::uint32_t>(m_texts.size());
        m_texts.emplace_back(text);
        m_ids.emplace(m_texts.back(), id);
        return id;
    }

    const std::string& Text(std::uint32_t id) const { return m_texts[id]; }
    std::size_t Size() const { return m_texts.size(); }

private:
    std::deque<std::string> m_texts; // stable addresses for the map's keys
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
};
