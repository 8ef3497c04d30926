// Keeps each distinct text once and names it by a small number, so that a
// million event rows from a handful of DVRs hold their user names and
// passwords in a few bytes each. Each use is counted: a text whose last row has
// left the list is forgotten and its number used again, so that a list that
// drops its oldest rows stays bounded even when every report names a new text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CStringPool {
public:
    CStringPool() {
        m_texts.emplace_back();
        m_uses.push_back(0); // id 0 is the empty text, never forgotten
    }

    // The text's number, counting one more use of it.
    std::uint32_t Intern(std::string_view text) {
        if (text.empty())
            return 0;
        if (auto it = m_ids.find(text); it != m_ids.end()) {
            ++m_uses[it->second];
            return it->second;
        }
        std::uint32_t id;
        if (!m_free.empty()) {
            id = m_free.back();
            m_free.pop_back();
            m_texts[id] = std::string(text);
            m_uses[id] = 1;
        } else {
            id = static_cast<std::uint32_t>(m_texts.size());
            m_texts.emplace_back(text);
            m_uses.push_back(1);
        }
        m_ids.emplace(m_texts[id], id);
        return id;
    }

    // One use of the text ends; the last one forgets it.
    void Release(std::uint32_t id) {
        if (id == 0 || id >= m_uses.size() || m_uses[id] == 0 || --m_uses[id] > 0)
            return;
        m_ids.erase(m_texts[id]);
        std::string().swap(m_texts[id]);
        m_free.push_back(id);
    }

    const std::string& Text(std::uint32_t id) const { return m_texts[id]; }
    // Texts held, the empty one included.
    std::size_t Size() const { return m_texts.size() - m_free.size(); }

private:
    std::deque<std::string> m_texts; // stable addresses for the map's keys
    std::vector<std::uint32_t> m_uses;
    std::vector<std::uint32_t> m_free; // numbers of forgotten texts
    std::unordered_map<std::string_view, std::uint32_t> m_ids;
};
