#include "app/IniFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

fs::path PathFromUtf8(std::string_view s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string Utf8FromPath(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Cuts a UTF-8 text to at most max characters without splitting one.
std::string_view CutToChars(std::string_view s, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == max)
                return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// One line of the file: where it starts in the text, its content without the
// line end, and where the next line starts (past its line end, if it has one).
struct Line {
    std::size_t begin;
    std::string_view text;
    std::size_t next;
};

// Calls fn(line) for every line of content, in order.
template <typename Fn> void ForEachLine(std::string_view content, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view text = content.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        fn(Line{pos, text, next});
        pos = next;
    }
}

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    ForEachLine(content, [&](const Line& line) { lines.push_back(line); });
    return lines;
}

// The section name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return Trim(line.substr(1));
    return Trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// The key and value of a line that is not a section line. A line without "="
// is a key with an empty value, as the private-profile functions read it: the
// first line of a key counts, so such a line hides a "key=value" below it.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        const std::string_view key = Trim(line);
        if (key.empty())
            return std::nullopt;
        return KeyLine{key, line.substr(line.size())};
    }
    return KeyLine{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

// Where a key stands in the text: the line holding it, or where a new line for
// it belongs (after the last non-blank line of its section).
struct KeyPosition {
    std::optional<std::size_t> keyLine;    // index of the line holding the key
    std::optional<std::size_t> sectionEnd; // index of the last non-blank line of the section
};

KeyPosition FindKey(const std::vector<Line>& lines, std::string_view section,
                    std::string_view key) {
    KeyPosition pos;
    bool inSection = false;
    bool firstSectionDone = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].text)) {
            if (inSection)
                firstSectionDone = true;
            inSection = EqualsNoCase(*name, section);
            if (inSection && !pos.sectionEnd)
                pos.sectionEnd = i;
            continue;
        }
        if (!inSection)
            continue;
        if (!firstSectionDone && !Trim(lines[i].text).empty())
            pos.sectionEnd = i;
        if (auto kv = ParseKeyLine(lines[i].text); kv && EqualsNoCase(kv->key, key)) {
            pos.keyLine = i;
            return pos;
        }
    }
    return pos;
}

std::string_view WithoutBom(std::string_view content) {
    if (content.substr(0, kBom.size()) == kBom)
        content.remove_prefix(kBom.size());
    return content;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // A folder opens like a file here, and its "size" is no size at all.
    std::error_code ec;
    if (!fs::is_regular_file(PathFromUtf8(path), ec))
        return std::nullopt;
    std::ifstream in(PathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    // In one piece at the size the file has now; what it may have grown by
    // meanwhile is read after it.
    std::string content;
    const std::streamoff size = in.tellg();
    in.seekg(0);
    constexpr std::streamoff kLargestInOnePiece = std::streamoff{1} << 30;
    if (size > 0 && size <= kLargestInOnePiece) {
        content.resize(static_cast<std::size_t>(size));
        in.read(content.data(), size);
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.good()) {
        std::ostringstream rest;
        rest << in.rdbuf();
        content += std::move(rest).str();
    }
    if (in.bad())
        return std::nullopt;
    return content;
}

// How the bytes of a settings file stand for its text. Windows tools write
// UTF-16 with a byte order mark, and the private-profile functions read it and
// write it back so.
enum class TextEncoding { Utf8, Utf16Le, Utf16Be };

// A file's text in UTF-8, with what it takes to write it back as it was.
struct DecodedText {
    TextEncoding encoding = TextEncoding::Utf8;
    std::string text; // a UTF-8 file: its bytes as they are, a byte order mark included
    std::string tail; // UTF-16: a last odd byte, which no code unit holds
};

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A surrogate without its partner is kept as the three bytes UTF-8 would give
// its value (as WTF-8 does), so that writing the file back keeps it.
DecodedText DecodeText(std::string bytes) {
    DecodedText decoded;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE)
        decoded.encoding = TextEncoding::Utf16Le;
    else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
        decoded.encoding = TextEncoding::Utf16Be;
    else {
        decoded.text = std::move(bytes);
        return decoded;
    }
    const bool le = decoded.encoding == TextEncoding::Utf16Le;
    const std::size_t units = (bytes.size() - 2) / 2;
    const auto unit = [&](std::size_t n) -> std::uint32_t {
        const std::size_t i = 2 + 2 * n;
        return le ? (byte(i) | (byte(i + 1) << 8)) : ((byte(i) << 8) | byte(i + 1));
    };
    decoded.text.reserve(units + units / 2);
    for (std::size_t n = 0; n < units; ++n) {
        const std::uint32_t c = unit(n);
        if (c >= 0xD800 && c < 0xDC00 && n + 1 < units) {
            const std::uint32_t low = unit(n + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(decoded.text, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++n;
                continue;
            }
        }
        AppendUtf8(decoded.text, c);
    }
    decoded.tail = bytes.substr(2 + 2 * units);
    return decoded;
}

// The text as the file's bytes in encoding; a byte that is no UTF-8 (only a
// caller's value can hold one) becomes U+FFFD.
std::string EncodeText(std::string_view text, TextEncoding encoding, std::string_view tail) {
    if (encoding == TextEncoding::Utf8)
        return std::string(text);
    const bool le = encoding == TextEncoding::Utf16Le;
    std::string out;
    out.reserve(2 + 2 * text.size() + tail.size());
    const auto put = [&](std::uint32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += le ? lo : hi;
        out += le ? hi : lo;
    };
    put(0xFEFF);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = byte(i);
        const std::size_t length = b < 0x80           ? 1
                                   : (b >> 5) == 0x6  ? 2
                                   : (b >> 4) == 0xE  ? 3
                                   : (b >> 3) == 0x1E ? 4
                                                      : 0;
        std::uint32_t c = length == 1   ? b
                          : length == 2 ? (b & 0x1F)
                          : length == 3 ? (b & 0x0F)
                                        : (b & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms and values past U+10FFFF are no characters.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= kLeast[length] && c <= 0x10FFFF;
        if (!valid) {
            put(0xFFFD);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        i += length;
    }
    out += tail;
    return out;
}

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// What a write found at the file's place before replacing it.
struct ExistingFile {
    bool exists = false;
#ifndef _WIN32
    struct stat st {};
#else
    DWORD attributes = 0;
#endif
};

// Decides whether the file at path may be replaced; why holds the reason when
// not. name is the file's name for the operator.
bool MayReplace(const fs::path& path, const std::string& name, ExistingFile& file,
                std::string& why) {
#ifndef _WIN32
    if (::lstat(path.c_str(), &file.st) != 0) {
        if (errno == ENOENT)
            return true;
        why = name + " could not be written: " + ErrnoText(errno);
        return false;
    }
    file.exists = true;
    const mode_t mode = file.st.st_mode;
    // Writing through a link would change a file somewhere else, maybe one the
    // link was planted to reach; replacing the link would silently detach it.
    if (S_ISLNK(mode)) {
        why = name + " is a symbolic link; Kalvaro does not write through links.";
        return false;
    }
    if (!S_ISREG(mode)) {
        why = name + " is not a regular file.";
        return false;
    }
    // A file of another user (root's, say, in a shared folder) is theirs to
    // change; the new file would be ours and they would lose it.
    if (file.st.st_uid != ::geteuid()) {
        why = name + " belongs to another user.";
        return false;
    }
    // A file marked read-only stays as it is, also where the folder would let
    // us replace it.
    if ((mode & S_IWUSR) == 0) {
        why = name + " is read-only.";
        return false;
    }
    return true;
#else
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        why = name +
              " could not be written: " + std::system_category().message(static_cast<int>(error));
        return false;
    }
    file.exists = true;
    file.attributes = attributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = name + " is a symbolic link; Kalvaro does not write through links.";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = name + " is not a regular file.";
        return false;
    }
    // Who may write is up to the file's access list, which ReplaceFileW keeps.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        why = name + " is read-only.";
        return false;
    }
    return true;
#endif
}

// Replaces the file's content so that a reader sees either the old or the new
// text, never a half-written one: the new text goes to a temporary file in the
// same folder, which takes the old file's owner, group and mode and is then
// renamed over it. The reason of a failure goes to why.
bool ReplaceFileContent(const fs::path& path, const ExistingFile& old, std::string_view content,
                        std::string& why) {
#ifndef _WIN32
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        why = ErrnoText(errno);
        return false;
    }
    int error = 0;
    auto check = [&](bool ok) {
        if (!ok && error == 0)
            error = errno;
        return ok;
    };
    struct stat mine {};
    bool ok = check(::fstat(fd, &mine) == 0);
    // The owner is ours already (others' files are refused); the group may
    // differ, as for a file in a shared folder, and must stay.
    if (ok && old.exists && (mine.st_uid != old.st.st_uid || mine.st_gid != old.st.st_gid))
        ok = check(::fchown(fd, old.st.st_uid, old.st.st_gid) == 0);
    // After fchown, which may clear the set-id bits.
    if (ok)
        ok = check(::fchmod(fd, old.exists ? (old.st.st_mode & 07777) : 0644) == 0);
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = check(n >= 0);
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = ok && check(::fsync(fd) == 0);
    ok = check(::close(fd) == 0) && ok;
    if (ok)
        ok = check(::rename(tmp.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(tmp.c_str());
        why = ErrnoText(error);
    }
    return ok;
#else
    auto lastError = [] {
        return std::system_category().message(static_cast<int>(::GetLastError()));
    };
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(std::random_device{}());
    const HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = lastError();
        return false;
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(content.size() - written, std::size_t{1} << 30));
        DWORD n = 0;
        ok = ::WriteFile(h, content.data() + written, chunk, &n, nullptr) != 0;
        written += n;
    }
    ok = ok && ::FlushFileBuffers(h) != 0;
    if (!ok)
        why = lastError();
    ::CloseHandle(h);
    // The old file's attributes (hidden, say) first, as not every ReplaceFileW
    // carries them over; then ReplaceFileW gives it the old one's access list.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (ok && old.exists && (old.attributes & kKept) != 0 &&
        !::SetFileAttributesW(tmp.c_str(), old.attributes & kKept)) {
        why = lastError();
        ok = false;
    }
    if (ok && old.exists)
        ok = ::ReplaceFileW(path.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr) != 0;
    else if (ok)
        ok = ::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        if (why.empty())
            why = lastError();
        ::DeleteFileW(tmp.c_str());
    }
    return ok;
#endif
}

// Counts this process's writes: a write through one CIniFile makes every
// other one read the file again, even within the file system's timestamp
// granularity. Atomic: a CIniFile may be read on another thread (the intake's
// reader looks at the allow setting).
std::atomic<std::uint64_t> g_writeGeneration{0};

// The read scopes open on this thread, and the number of the outermost one.
thread_local int t_scopeDepth = 0;
thread_local std::uint64_t t_scopeNumber = 0;

} // namespace

CIniFile::ReadScope::ReadScope() {
    if (t_scopeDepth++ == 0)
        ++t_scopeNumber;
}

CIniFile::ReadScope::~ReadScope() {
    --t_scopeDepth;
}

namespace {

// FNV-1a over the lower-cased section, a line break (which neither name can
// hold) and the lower-cased key, then mixed.
std::uint64_t KeyHash(std::string_view section, std::string_view key) {
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&h](char c) {
        h ^= static_cast<unsigned char>(Lower(c));
        h *= 1099511628211ull;
    };
    for (char c : section)
        add(c);
    add('\n');
    for (char c : key)
        add(c);
    // FNV's low bits, which pick the slot, hardly differ between names that
    // differ only at their end ("key1", "key2"): mix the high bits in.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Asks for memory that will be read soon, so that the wait for it overlaps
// other work.
void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

} // namespace

void CIniFile::CKeyIndex::Build(std::string_view content) {
    m_Entries.clear();
    m_Slots.clear();
    // Offsets are 32-bit; no settings file comes near 4 GiB, and one that
    // does reads as holding no keys.
    if (content.size() >= UINT32_MAX)
        return;
    const std::size_t lines =
        static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    std::size_t slots = 16;
    while (slots < 2 * lines)
        slots *= 2;
    m_Slots.assign(slots, 0);
    m_Entries.reserve(lines);
    const std::size_t mask = slots - 1;
    auto offset = [&](std::string_view part) {
        return static_cast<std::uint32_t>(part.data() - content.data());
    };
    auto length = [](std::string_view part) { return static_cast<std::uint32_t>(part.size()); };
    // Every key line first, in file order, with its hash...
    std::vector<std::uint64_t> hashes;
    hashes.reserve(lines);
    std::optional<std::string_view> section;
    ForEachLine(WithoutBom(content), [&](const Line& line) {
        if (auto name = SectionName(line.text)) {
            section = name;
            return;
        }
        const auto kv = section ? ParseKeyLine(line.text) : std::nullopt;
        if (!kv)
            return;
        hashes.push_back(KeyHash(*section, kv->key));
        m_Entries.push_back({offset(*section), length(*section), offset(kv->key), length(kv->key),
                             offset(kv->value), length(kv->value)});
    });
    // ...then into the slots in the same order, so that the first line of a
    // key is the one found, as FindKey finds it for a write. The slot of a
    // later key is fetched from memory while the earlier ones go in.
    constexpr std::size_t kAhead = 16;
    for (std::size_t n = 0; n < m_Entries.size(); ++n) {
        if (n + kAhead < hashes.size())
            Prefetch(&m_Slots[hashes[n + kAhead] & mask]);
        const Entry& entry = m_Entries[n];
        const std::uint64_t tag = hashes[n] & 0xFFFFFFFF00000000ull;
        for (std::size_t i = hashes[n] & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_Slots[i];
            if (slot == 0) {
                m_Slots[i] = tag | (n + 1);
                break;
            }
            if ((slot & 0xFFFFFFFF00000000ull) != tag)
                continue;
            const Entry& e = m_Entries[(slot & 0xFFFFFFFFu) - 1];
            if (EqualsNoCase(content.substr(e.section, e.sectionLength),
                             content.substr(entry.section, entry.sectionLength)) &&
                EqualsNoCase(content.substr(e.key, e.keyLength),
                             content.substr(entry.key, entry.keyLength)))
                break; // a later line of a key already in
        }
    }
}

std::optional<std::string_view> CIniFile::CKeyIndex::Find(std::string_view content,
                                                          std::string_view section,
                                                          std::string_view key) const {
    if (m_Slots.empty())
        return std::nullopt;
    const std::uint64_t hash = KeyHash(section, key);
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ull;
    const std::size_t mask = m_Slots.size() - 1;
    for (std::size_t i = hash & mask; m_Slots[i] != 0; i = (i + 1) & mask) {
        if ((m_Slots[i] & 0xFFFFFFFF00000000ull) != tag)
            continue;
        const Entry& e = m_Entries[(m_Slots[i] & 0xFFFFFFFFu) - 1];
        if (EqualsNoCase(content.substr(e.section, e.sectionLength), section) &&
            EqualsNoCase(content.substr(e.key, e.keyLength), key))
            return content.substr(e.value, e.valueLength);
    }
    return std::nullopt;
}

const CIniFile::Snapshot* CIniFile::Current() const {
    const std::uint64_t scope = t_scopeDepth > 0 ? t_scopeNumber : 0;
    if (scope != 0 && m_Snapshot.valid && m_Snapshot.scope == scope &&
        m_Snapshot.generation == g_writeGeneration)
        return m_Snapshot.exists ? &m_Snapshot : nullptr;
    Snapshot key;
    key.valid = true;
    key.generation = g_writeGeneration;
#ifndef _WIN32
    struct stat st {};
    key.exists = ::stat(m_strPath.c_str(), &st) == 0;
    if (key.exists) {
        key.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        key.ctimeNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        key.size = static_cast<std::uint64_t>(st.st_size);
        key.inode = static_cast<std::uint64_t>(st.st_ino);
    }
#else
    WIN32_FILE_ATTRIBUTE_DATA data{};
    key.exists =
        ::GetFileAttributesExW(PathFromUtf8(m_strPath).c_str(), GetFileExInfoStandard, &data) != 0;
    if (key.exists) {
        // In 100 ns steps, which is all the change check needs.
        key.mtimeNs =
            static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                      data.ftLastWriteTime.dwLowDateTime);
        key.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
#endif
    const Snapshot& s = m_Snapshot;
    if (s.valid && s.generation == key.generation && s.exists == key.exists &&
        s.mtimeNs == key.mtimeNs && s.ctimeNs == key.ctimeNs && s.size == key.size &&
        s.inode == key.inode) {
        m_Snapshot.scope = scope;
        return s.exists ? &s : nullptr;
    }
    if (key.exists) {
        auto content = ReadWholeFile(m_strPath);
        if (!content) {
            m_Snapshot = {};
            return nullptr;
        }
        key.content = DecodeText(std::move(*content)).text;
    }
    m_Snapshot = std::move(key);
    m_Snapshot.scope = scope;
    if (!m_Snapshot.exists)
        return nullptr;
    m_Snapshot.index.Build(m_Snapshot.content);
    return &m_Snapshot;
}

std::string CIniFile::ReadValue(std::string_view section, std::string_view key) const {
    if (m_strPath.empty())
        return {};
    const Snapshot* snapshot = Current();
    if (!snapshot)
        return {};
    const auto found = snapshot->index.Find(snapshot->content, section, key);
    if (!found)
        return {};
    std::string_view value = *found;
    // A value enclosed in a pair of matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(CutToChars(value, kMaxValueChars));
}

bool CIniFile::Fail(std::string why) {
    m_strLastError = std::move(why);
    return false;
}

bool CIniFile::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
    m_strLastError.clear();
    if (m_strPath.empty())
        return Fail("No settings file is chosen.");
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return Fail("A setting cannot hold a line break.");
    if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        Trim(key).empty())
        return Fail("A setting name holds \"]\" or \"=\", or is empty.");

    const fs::path path = PathFromUtf8(m_strPath);
    const std::string name = Utf8FromPath(path.filename());
    ExistingFile old;
    std::string why;
    if (!MayReplace(path, name, old, why))
        return Fail(std::move(why));
    DecodedText file;
    if (old.exists) {
        errno = 0;
        auto existing = ReadWholeFile(m_strPath);
        // Unreadable: never overwrite what we cannot keep.
        if (!existing)
            return Fail(name + " could not be read: " + ErrnoText(errno ? errno : EIO));
        file = DecodeText(std::move(*existing));
    }
    const std::string& content = file.text;

    const bool hasBom = content.substr(0, kBom.size()) == kBom;
    const std::size_t bodyStart = hasBom ? kBom.size() : 0;
    const std::string_view body = std::string_view(content).substr(bodyStart);
    const std::string eol = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const auto lines = SplitLines(body);
    const auto pos = FindKey(lines, section, key);

    std::string updated;
    updated.reserve(content.size() + key.size() + value.size() + section.size() + 8);
    if (pos.keyLine) {
        // The key's first line, also one without "=", becomes "key=value".
        const Line& line = lines[*pos.keyLine];
        const auto kv = ParseKeyLine(line.text);
        const std::size_t lineStart = bodyStart + line.begin;
        const std::size_t lineEnd = lineStart + line.text.size();
        updated.append(content, 0, lineStart);
        updated.append(kv->key).append("=").append(value);
        updated.append(content, lineEnd, std::string::npos);
    } else if (pos.sectionEnd) {
        const Line& last = lines[*pos.sectionEnd];
        // After the section's last line and all of its line end. A last line of
        // the file without "\n" (it may still end in a lone "\r") gets one
        // first, so the new key never joins it.
        const std::size_t insertAt = bodyStart + last.next;
        const bool unended = content[insertAt - 1] != '\n';
        updated.append(content, 0, insertAt);
        if (unended)
            updated.append(eol);
        updated.append(key).append("=").append(value).append(eol);
        updated.append(content, insertAt, std::string::npos);
    } else {
        updated = content;
        if (!updated.empty() && updated.back() != '\n')
            updated.append(eol);
        updated.append("[").append(section).append("]").append(eol);
        updated.append(key).append("=").append(value).append(eol);
    }
    ++g_writeGeneration;
    if (!ReplaceFileContent(path, old, EncodeText(updated, file.encoding, file.tail), why))
        return Fail(name + " could not be written: " + why);
    return true;
}

std::string CurrentDirectorySettingsPath() {
    std::error_code ec;
    const fs::path dir = fs::current_path(ec);
    if (ec)
        return std::string(kSettingsFileName);
    return Utf8FromPath(dir / kSettingsFileName);
}
