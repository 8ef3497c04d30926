// Keeps each distinct text once and names it by a small number, so that a
// million event rows hold their user names and passwords in a few bytes each.
// Each use is counted: a text whose last row has left the list is forgotten and
// its number used again, so that a list that drops its oldest rows stays bounded
// even when every report names a new text.
//
// A row's user name and password are kept together as one entry: when every report
// names a new pair, that is one entry per row instead of two, and so one number, one
// table bucket and one use count. Entry e holds two texts, numbered 2e and 2e + 1; a
// text interned alone is the first of an entry whose second is empty.
//
// The layout is flat because an entry of its own per report is the costly case: the
// bytes go into an arena of 64 KiB pages, each text as a length (1 byte up to 127,
// more for longer ones) and its bytes; per entry 9 bytes (where it is, its uses in one
// byte, the rare entry used more often keeping its count in a map, and its key in the
// table); the lookup is an open-addressed table of entry numbers (linear probing, at most
// 70 % full, backward-shift deletion), in huge pages once it is large. Forgotten entries leave
// holes in the arena; once holes are more than half of it the live entries are written anew,
// packed, and keep their numbers.
#pragma once

#include "base/HugePageAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CStringPool {
public:
    static constexpr std::size_t kPageBytes = std::size_t{1} << 16;
    // Longer entries get a page of their own, so that a page loses little at its end.
    static constexpr std::size_t kOwnPageFrom = kPageBytes / 8;

    CStringPool() = default;
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The text's number, counting one more use of it. The empty text is number 0.
    std::uint32_t Intern(std::string_view text) { return Intern(text, {}).first; }

    // The numbers of two texts kept as one entry (a row's user name and password),
    // counting one more use of each number that is not 0 (an empty text's). Each number
    // is released on its own.
    std::pair<std::uint32_t, std::uint32_t> Intern(std::string_view first,
                                                   std::string_view second) {
        if (first.empty() && second.empty())
            return {0, 0};
        const std::uint32_t uses = (first.empty() ? 0 : 1) + (second.empty() ? 0 : 1);
        // The pair of the call before, as every report of one DVR's flood names: its texts
        // compared where they lie, neither hashed nor looked up. An entry forgotten since
        // has no uses; one whose number went to other texts compares unequal.
        const std::uint32_t last = m_nLastEntry;
        if (last != 0 && UsesOf(last) != 0 && EntryAt(OffsetOf(last)) == Pair{first, second}) {
            AddUses(last, uses);
            return NumbersOf(last, first, second);
        }
        if (m_Buckets.empty())
            Rehash(kMinBuckets);
        const std::uint32_t key = Key(Hash(first, second));
        std::size_t at = Home(key);
        for (std::uint32_t e; (e = m_Buckets[at]) != 0; at = (at + 1) & (m_Buckets.size() - 1)) {
            // The key first: its slot is at hand, the text lies elsewhere in the arena.
            if (KeyOf(e) == key && EntryAt(OffsetOf(e)) == Pair{first, second}) {
                AddUses(e, uses);
                m_nLastEntry = e;
                return NumbersOf(e, first, second);
            }
        }
        if ((m_nLive + 1) * 10 > m_Buckets.size() * 7) {
            Rehash(m_Buckets.size() * 2);
            at = FreeBucket(key);
        }
        if (m_nFreeHead == 0 && m_nEntries >= m_SlotPages.size() * kSlotsPerPage) {
            if (m_nEntries >= kMaxEntries)
                throw std::length_error("CStringPool: too many texts");
            m_SlotPages.push_back(std::make_unique<SlotPage>());
        }
        const std::uint32_t offset = Append(first, second); // may throw; nothing is taken yet
        std::uint32_t e = m_nFreeHead;
        if (e != 0)
            m_nFreeHead = OffsetOf(e);
        else
            e = static_cast<std::uint32_t>(m_nEntries++);
        OffsetOf(e) = offset;
        UsesOf(e) = static_cast<std::uint8_t>(uses);
        KeyOf(e) = key;
        m_Buckets[at] = e;
        ++m_nLive;
        m_nLastEntry = e;
        return NumbersOf(e, first, second);
    }

    // The entry that holds the pair Intern(first, second) numbered, and its two numbers
    // back, so that a row keeps one number for both texts. A number given back for an empty
    // text is one the pool ignores: its Text is empty and its Release does nothing.
    static std::uint32_t EntryOfPair(std::pair<std::uint32_t, std::uint32_t> numbers) {
        return std::max(numbers.first, numbers.second) / 2;
    }
    static std::uint32_t FirstOfEntry(std::uint32_t entry) { return 2 * entry; }
    static std::uint32_t SecondOfEntry(std::uint32_t entry) { return 2 * entry + 1; }

    // One use of the text ends; the entry is forgotten with its last. Numbers not in use
    // are ignored.
    void Release(std::uint32_t id) {
        const std::uint32_t e = id / 2;
        if (e == 0 || e >= m_nEntries || UsesOf(e) == 0)
            return;
        const Pair entry = EntryAt(OffsetOf(e));
        if ((id % 2 == 0 ? entry.first : entry.second).empty())
            return; // never handed out: 0 stands for an empty text
        if (DropUse(e) > 0)
            return;
        m_nHoleBytes += EntryBytes(entry.first, entry.second);
        std::size_t at = Home(KeyOf(e));
        while (m_Buckets[at] != e)
            at = (at + 1) & (m_Buckets.size() - 1);
        EraseBucket(at);
        OffsetOf(e) = m_nFreeHead;
        m_nFreeHead = e;
        --m_nLive;
        if (m_Buckets.size() > kMinBuckets && m_nLive * 10 < m_Buckets.size())
            Rehash(std::max(kMinBuckets, m_Buckets.size() / 4));
        if (m_nHoleBytes * 2 > m_nArenaUsed && m_nArenaUsed >= kPageBytes)
            Compact();
    }

    // The text of a number whose entry is in use, empty for any other. The view stays
    // valid until the next Intern or Release.
    std::string_view Text(std::uint32_t id) const {
        const std::uint32_t e = id / 2;
        if (e == 0 || e >= m_nEntries || UsesOf(e) == 0)
            return {};
        const Pair entry = EntryAt(OffsetOf(e));
        return id % 2 == 0 ? entry.first : entry.second;
    }

    // Entries held (a text interned alone is one, so is a pair), the empty one included.
    std::size_t Size() const { return m_nLive + 1; }

    // What the pool has allocated: bytes of arena pages, table buckets, entry numbers.
    std::size_t ArenaBytes() const { return m_nArenaBytes; }
    std::size_t BucketCount() const { return m_Buckets.size(); }
    std::size_t NumberCount() const { return m_SlotPages.size() * kSlotsPerPage; }

private:
    struct Pair {
        std::string_view first;
        std::string_view second;
        bool operator==(const Pair&) const = default;
    };
    static constexpr std::size_t kSlotsPerPage = 4096;
    struct SlotPage {
        std::uint32_t offsets[kSlotsPerPage]; // page << 16 | position; next free entry
        std::uint8_t uses[kSlotsPerPage];     // 0: free; kUsesInMap: see m_ManyUses
        // Where the entry belongs in the table (Key), so that growing the table does not
        // read and hash every text again: at a million texts that held the window for tens
        // of milliseconds.
        std::uint32_t keys[kSlotsPerPage];
    };
    static constexpr std::uint8_t kUsesInMap = 0xFF;
    static constexpr std::size_t kMinBuckets = 16;
    static constexpr std::size_t kMaxPages = std::size_t{1} << 16;
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 31; // two numbers each

    static std::uint64_t Hash(std::string_view first, std::string_view second) {
        std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
        for (const char c : first)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        // The first length between the texts: "ab" + "c" is not "a" + "bc".
        hash = (hash ^ (first.size() | 0x100u)) * 0x100000001b3ull;
        for (const char c : second)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return hash;
    }
    // The top bits of a multiplicative mix, so that texts differing in one digit spread.
    // A table has at most 2^32 buckets, so the top 32 bits are all a home is taken from.
    static std::uint32_t Key(std::uint64_t hash) {
        return static_cast<std::uint32_t>((hash * 0x9e3779b97f4a7c15ull) >> 32);
    }
    std::size_t Home(std::uint32_t key) const {
        return static_cast<std::size_t>((std::uint64_t{key} << 32) >> m_nShift);
    }
    std::size_t FreeBucket(std::uint32_t key) const {
        std::size_t at = Home(key);
        while (m_Buckets[at] != 0)
            at = (at + 1) & (m_Buckets.size() - 1);
        return at;
    }

    static std::pair<std::uint32_t, std::uint32_t>
    NumbersOf(std::uint32_t e, std::string_view first, std::string_view second) {
        return {first.empty() ? 0 : 2 * e, second.empty() ? 0 : 2 * e + 1};
    }

    SlotPage& SlotsOf(std::uint32_t e) { return *m_SlotPages[e / kSlotsPerPage]; }
    const SlotPage& SlotsOf(std::uint32_t e) const { return *m_SlotPages[e / kSlotsPerPage]; }
    std::uint32_t& OffsetOf(std::uint32_t e) { return SlotsOf(e).offsets[e % kSlotsPerPage]; }
    std::uint32_t OffsetOf(std::uint32_t e) const { return SlotsOf(e).offsets[e % kSlotsPerPage]; }
    std::uint8_t& UsesOf(std::uint32_t e) { return SlotsOf(e).uses[e % kSlotsPerPage]; }
    std::uint8_t UsesOf(std::uint32_t e) const { return SlotsOf(e).uses[e % kSlotsPerPage]; }
    std::uint32_t& KeyOf(std::uint32_t e) { return SlotsOf(e).keys[e % kSlotsPerPage]; }
    std::uint32_t KeyOf(std::uint32_t e) const { return SlotsOf(e).keys[e % kSlotsPerPage]; }

    // A count that would reach kUsesInMap moves to the map, and back once below it.
    void AddUses(std::uint32_t e, std::uint32_t n) {
        std::uint8_t& uses = UsesOf(e);
        if (uses == kUsesInMap)
            m_ManyUses.find(e)->second += n;
        else if (uses + n < kUsesInMap)
            uses = static_cast<std::uint8_t>(uses + n);
        else {
            m_ManyUses.emplace(e, std::uint64_t{uses} + n); // may throw; nothing is changed yet
            uses = kUsesInMap;
        }
    }
    // The uses left.
    std::uint64_t DropUse(std::uint32_t e) {
        std::uint8_t& uses = UsesOf(e);
        if (uses != kUsesInMap)
            return --uses;
        const auto it = m_ManyUses.find(e);
        const std::uint64_t left = --it->second;
        if (left < kUsesInMap) {
            m_ManyUses.erase(it);
            uses = static_cast<std::uint8_t>(left);
        }
        return left;
    }

    static std::size_t LengthBytes(std::size_t length) {
        std::size_t prefix = 1;
        for (std::size_t n = length; n >= 0x80; n >>= 7)
            ++prefix;
        return prefix;
    }
    static std::size_t EntryBytes(std::string_view first, std::string_view second) {
        return LengthBytes(first.size()) + first.size() + LengthBytes(second.size()) +
               second.size();
    }

    Pair EntryAt(std::uint32_t offset) const { return EntryIn(m_Pages, offset); }
    static Pair EntryIn(const std::vector<std::unique_ptr<char[]>>& pages, std::uint32_t offset) {
        const char* p = pages[offset >> 16].get() + (offset & 0xFFFF);
        Pair entry;
        entry.first = TextFrom(p);
        entry.second = TextFrom(p);
        return entry;
    }
    // Reads a length and the text after it, and moves p past both.
    static std::string_view TextFrom(const char*& p) {
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*p++);
            length |= std::size_t{byte & 0x7Fu} << shift;
            if (byte < 0x80)
                break;
        }
        const std::string_view text{p, length};
        p += length;
        return text;
    }
    static char* WriteText(char* p, std::string_view text) {
        std::size_t n = text.size();
        for (; n >= 0x80; n >>= 7)
            *p++ = static_cast<char>((n & 0x7F) | 0x80);
        *p++ = static_cast<char>(n);
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }

    // Writes the entry at the arena's end and returns where it starts.
    std::uint32_t Append(std::string_view first, std::string_view second) {
        if (first.size() > 0xFFFFFFFFu || second.size() > 0xFFFFFFFFu)
            throw std::length_error("CStringPool: text too long");
        const std::size_t entry = EntryBytes(first, second);
        const bool ownPage = entry >= kOwnPageFrom;
        std::size_t page = m_nTailPage;
        std::size_t position = kPageBytes - m_nTailRoom;
        if (ownPage || m_nTailRoom < entry) {
            if (m_Pages.size() >= kMaxPages)
                throw std::length_error("CStringPool: arena full");
            const std::size_t pageBytes = ownPage ? entry : kPageBytes;
            m_Pages.push_back(std::make_unique<char[]>(pageBytes));
            m_nArenaBytes += pageBytes;
            page = m_Pages.size() - 1;
            position = 0;
            if (!ownPage) {
                m_nTailPage = page;
                m_nTailRoom = kPageBytes;
            }
        }
        if (!ownPage)
            m_nTailRoom -= entry;
        WriteText(WriteText(m_Pages[page].get() + position, first), second);
        m_nArenaUsed += entry;
        return static_cast<std::uint32_t>(page << 16 | position);
    }

    // Writes the live entries into fresh pages, packed; their numbers stay. Running out of
    // memory half way would leave numbers pointing nowhere, hence noexcept.
    void Compact() noexcept {
        const std::vector<std::unique_ptr<char[]>> old = std::move(m_Pages);
        m_Pages.clear();
        m_nTailPage = m_nTailRoom = m_nArenaBytes = m_nArenaUsed = m_nHoleBytes = 0;
        for (std::uint32_t e = 1; e < m_nEntries; ++e) {
            if (UsesOf(e) != 0) {
                const Pair entry = EntryIn(old, OffsetOf(e));
                OffsetOf(e) = Append(entry.first, entry.second);
            }
        }
    }

    // Backward-shift deletion: later members of the run move up, so no mark is left.
    void EraseBucket(std::size_t hole) {
        const std::size_t mask = m_Buckets.size() - 1;
        for (std::size_t at = (hole + 1) & mask;; at = (at + 1) & mask) {
            const std::uint32_t e = m_Buckets[at];
            if (e == 0)
                break;
            const std::size_t home = Home(KeyOf(e));
            // It may move to the hole unless its home lies cyclically in (hole, at].
            const bool stays =
                hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
            if (!stays) {
                m_Buckets[hole] = e;
                hole = at;
            }
        }
        m_Buckets[hole] = 0;
    }

    void Rehash(std::size_t buckets) {
        Buckets fresh(buckets);
        m_Buckets.swap(fresh);
        m_nShift = 64;
        for (std::size_t n = buckets; n > 1; n >>= 1)
            --m_nShift;
        for (std::uint32_t e = 1; e < m_nEntries; ++e)
            if (UsesOf(e) != 0)
                m_Buckets[FreeBucket(KeyOf(e))] = e;
    }

    std::vector<std::unique_ptr<char[]>> m_Pages; // the arena
    std::size_t m_nTailPage = 0;                  // the page short entries are added to
    std::size_t m_nTailRoom = 0;                  // bytes left at its end
    std::size_t m_nArenaBytes = 0;                // allocated
    std::size_t m_nArenaUsed = 0;                 // written since the last compaction
    std::size_t m_nHoleBytes = 0;                 // of that, entries since forgotten

    std::vector<std::unique_ptr<SlotPage>> m_SlotPages;          // by entry; entry 0 is unused
    std::unordered_map<std::uint32_t, std::uint64_t> m_ManyUses; // counts of kUsesInMap
    std::size_t m_nEntries = 1;                                  // entries numbered so far
    std::uint32_t m_nLastEntry = 0; // the entry Intern returned last; 0: none
    std::uint32_t m_nFreeHead = 0;  // last forgotten entry, 0: none
    std::size_t m_nLive = 0;        // entries in use, the empty one not counted

    // A million texts need 8 MB of table, filled at once when it doubles: in huge pages
    // that first touch costs the window a few milliseconds, not tens.
    using Buckets = std::vector<std::uint32_t, CHugePageAllocator<std::uint32_t>>;
    Buckets m_Buckets; // entry numbers; 0: empty
    int m_nShift = 64;
};
