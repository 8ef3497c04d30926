// Keeps each distinct text once and names it by a small number, so that a
// million event rows hold their user names and passwords in a few bytes each.
// Each use is counted: a text whose last row has left the list is forgotten and
// its number used again, so that a list that drops its oldest rows stays bounded
// even when every report names a new text.
//
// The layout is flat because a text of its own per report is the costly case: the
// bytes go into an arena of 64 KiB pages, each text as a length (1 byte up to 127,
// more for longer ones) and its bytes; per number 8 bytes (where the text is, how
// many uses); the lookup from text to number is an open-addressed table of numbers
// (linear probing, at most 70 % full, backward-shift deletion). Forgotten texts leave
// holes in the arena; once holes are more than half of it the live texts are written
// anew, packed, and their numbers stay.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

class CStringPool {
public:
    static constexpr std::size_t kPageBytes = std::size_t{1} << 16;
    // Longer texts get a page of their own, so that a page loses little at its end.
    static constexpr std::size_t kOwnPageFrom = kPageBytes / 8;

    CStringPool() = default;
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The text's number, counting one more use of it. The empty text is number 0.
    std::uint32_t Intern(std::string_view text) {
        if (text.empty())
            return 0;
        if (m_buckets.empty())
            Rehash(kMinBuckets);
        const std::uint64_t hash = Hash(text);
        std::size_t at = Home(hash);
        for (std::uint32_t id; (id = m_buckets[at]) != 0; at = (at + 1) & (m_buckets.size() - 1)) {
            if (TextAt(SlotOf(id).offset) == text) {
                ++SlotOf(id).uses;
                return id;
            }
        }
        if ((m_nLive + 1) * 10 > m_buckets.size() * 7) {
            Rehash(m_buckets.size() * 2);
            at = FreeBucket(hash);
        }
        if (m_nFreeHead == 0 && m_nIds >= m_slotPages.size() * kSlotsPerPage)
            m_slotPages.push_back(std::make_unique<Slot[]>(kSlotsPerPage));
        const std::uint32_t offset = Append(text); // may throw; nothing is taken yet
        std::uint32_t id = m_nFreeHead;
        if (id != 0)
            m_nFreeHead = SlotOf(id).offset;
        else
            id = static_cast<std::uint32_t>(m_nIds++);
        SlotOf(id) = {offset, 1};
        m_buckets[at] = id;
        ++m_nLive;
        return id;
    }

    // One use of the text ends; the last one forgets it. Numbers not in use are ignored.
    void Release(std::uint32_t id) {
        if (id == 0 || id >= m_nIds || SlotOf(id).uses == 0 || --SlotOf(id).uses > 0)
            return;
        const std::string_view text = TextAt(SlotOf(id).offset);
        m_nHoleBytes += EntryBytes(text.size());
        std::size_t at = Home(Hash(text));
        while (m_buckets[at] != id)
            at = (at + 1) & (m_buckets.size() - 1);
        EraseBucket(at);
        SlotOf(id).offset = m_nFreeHead;
        m_nFreeHead = id;
        --m_nLive;
        if (m_buckets.size() > kMinBuckets && m_nLive * 10 < m_buckets.size())
            Rehash(std::max(kMinBuckets, m_buckets.size() / 4));
        if (m_nHoleBytes * 2 > m_nArenaUsed && m_nArenaUsed >= kPageBytes)
            Compact();
    }

    // The text of a number in use, empty for any other. The view stays valid until the
    // next Intern or Release.
    std::string_view Text(std::uint32_t id) const {
        if (id == 0 || id >= m_nIds || SlotOf(id).uses == 0)
            return {};
        return TextAt(SlotOf(id).offset);
    }

    // Texts held, the empty one included.
    std::size_t Size() const { return m_nLive + 1; }

    // What the pool has allocated: bytes of arena pages, table buckets, numbers.
    std::size_t ArenaBytes() const { return m_nArenaBytes; }
    std::size_t BucketCount() const { return m_buckets.size(); }
    std::size_t NumberCount() const { return m_slotPages.size() * kSlotsPerPage; }

private:
    struct Slot {
        std::uint32_t offset; // page << 16 | position; next free number when uses == 0
        std::uint32_t uses;
    };
    static constexpr std::size_t kSlotsPerPage = 4096;
    static constexpr std::size_t kMinBuckets = 16;
    static constexpr std::size_t kMaxPages = std::size_t{1} << 16;

    static std::uint64_t Hash(std::string_view text) {
        std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
        for (const char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return hash;
    }
    // The top bits of a multiplicative mix, so that texts differing in one digit spread.
    std::size_t Home(std::uint64_t hash) const {
        return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ull) >> m_nShift);
    }
    std::size_t FreeBucket(std::uint64_t hash) const {
        std::size_t at = Home(hash);
        while (m_buckets[at] != 0)
            at = (at + 1) & (m_buckets.size() - 1);
        return at;
    }

    static std::size_t EntryBytes(std::size_t length) {
        std::size_t prefix = 1;
        for (std::size_t n = length; n >= 0x80; n >>= 7)
            ++prefix;
        return prefix + length;
    }

    Slot& SlotOf(std::uint32_t id) { return m_slotPages[id / kSlotsPerPage][id % kSlotsPerPage]; }
    const Slot& SlotOf(std::uint32_t id) const {
        return m_slotPages[id / kSlotsPerPage][id % kSlotsPerPage];
    }

    std::string_view TextAt(std::uint32_t offset) const { return TextIn(m_pages, offset); }
    static std::string_view TextIn(const std::vector<std::unique_ptr<char[]>>& pages,
                                   std::uint32_t offset) {
        const char* p = pages[offset >> 16].get() + (offset & 0xFFFF);
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*p++);
            length |= std::size_t{byte & 0x7Fu} << shift;
            if (byte < 0x80)
                break;
        }
        return {p, length};
    }

    // Writes the text at the arena's end and returns where it starts.
    std::uint32_t Append(std::string_view text) {
        if (text.size() > 0xFFFFFFFFu)
            throw std::length_error("CStringPool: text too long");
        const std::size_t entry = EntryBytes(text.size());
        const bool ownPage = entry >= kOwnPageFrom;
        std::size_t page = m_nTailPage;
        std::size_t position = kPageBytes - m_nTailRoom;
        if (ownPage || m_nTailRoom < entry) {
            if (m_pages.size() >= kMaxPages)
                throw std::length_error("CStringPool: arena full");
            const std::size_t pageBytes = ownPage ? entry : kPageBytes;
            m_pages.push_back(std::make_unique<char[]>(pageBytes));
            m_nArenaBytes += pageBytes;
            page = m_pages.size() - 1;
            position = 0;
            if (!ownPage) {
                m_nTailPage = page;
                m_nTailRoom = kPageBytes;
            }
        }
        if (!ownPage)
            m_nTailRoom -= entry;
        char* p = m_pages[page].get() + position;
        std::size_t n = text.size();
        for (; n >= 0x80; n >>= 7)
            *p++ = static_cast<char>((n & 0x7F) | 0x80);
        *p++ = static_cast<char>(n);
        std::memcpy(p, text.data(), text.size());
        m_nArenaUsed += entry;
        return static_cast<std::uint32_t>(page << 16 | position);
    }

    // Writes the live texts into fresh pages, packed; their numbers stay. Running out of
    // memory half way would leave numbers pointing nowhere, hence noexcept.
    void Compact() noexcept {
        const std::vector<std::unique_ptr<char[]>> old = std::move(m_pages);
        m_pages.clear();
        m_nTailPage = m_nTailRoom = m_nArenaBytes = m_nArenaUsed = m_nHoleBytes = 0;
        for (std::uint32_t id = 1; id < m_nIds; ++id) {
            Slot& slot = SlotOf(id);
            if (slot.uses != 0)
                slot.offset = Append(TextIn(old, slot.offset));
        }
    }

    // Backward-shift deletion: later members of the run move up, so no mark is left.
    void EraseBucket(std::size_t hole) {
        const std::size_t mask = m_buckets.size() - 1;
        for (std::size_t at = (hole + 1) & mask;; at = (at + 1) & mask) {
            const std::uint32_t id = m_buckets[at];
            if (id == 0)
                break;
            const std::size_t home = Home(Hash(TextAt(SlotOf(id).offset)));
            // It may move to the hole unless its home lies cyclically in (hole, at].
            const bool stays =
                hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
            if (!stays) {
                m_buckets[hole] = id;
                hole = at;
            }
        }
        m_buckets[hole] = 0;
    }

    void Rehash(std::size_t buckets) {
        std::vector<std::uint32_t> fresh(buckets);
        m_buckets.swap(fresh);
        m_nShift = 64;
        for (std::size_t n = buckets; n > 1; n >>= 1)
            --m_nShift;
        for (std::uint32_t id = 1; id < m_nIds; ++id)
            if (SlotOf(id).uses != 0)
                m_buckets[FreeBucket(Hash(TextAt(SlotOf(id).offset)))] = id;
    }

    std::vector<std::unique_ptr<char[]>> m_pages; // the arena
    std::size_t m_nTailPage = 0;                  // the page short texts are added to
    std::size_t m_nTailRoom = 0;                  // bytes left at its end
    std::size_t m_nArenaBytes = 0;                // allocated
    std::size_t m_nArenaUsed = 0;                 // written since the last compaction
    std::size_t m_nHoleBytes = 0;                 // of that, texts since forgotten

    std::vector<std::unique_ptr<Slot[]>> m_slotPages; // by number; number 0 is unused
    std::size_t m_nIds = 1;                           // numbers handed out so far
    std::uint32_t m_nFreeHead = 0;                    // last forgotten number, 0: none
    std::size_t m_nLive = 0;                          // texts in use, the empty one not counted

    std::vector<std::uint32_t> m_buckets; // numbers; 0: empty
    int m_nShift = 64;
};
