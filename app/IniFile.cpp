#include "app/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#ifndef _WIN32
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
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

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view text = content.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        lines.push_back({pos, text, next});
        pos = next;
    }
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

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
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

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(buffer).str();
}

std::string_view WithoutBom(std::string_view content) {
    if (content.substr(0, kBom.size()) == kBom)
        content.remove_prefix(kBom.size());
    return content;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Replaces the file's content so that a reader sees either the old or the new
// text, never a half-written one: the new text goes to a temporary file in the
// same folder, which is then renamed over the old one.
bool ReplaceFileContent(const fs::path& target, std::string_view content) {
    std::error_code ec;
    fs::path path = target;
    // Through a link, the file it names is replaced, not the link.
    if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
        path = fs::canonical(path, ec);
        if (ec)
            return false;
    }
#ifndef _WIN32
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // A file marked read-only stays as it is, also for a user whom the system
    // would let write through it.
    if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
        return false;
    std::string tmp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
#else
    const bool exists = fs::exists(path, ec);
    if (exists && (fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none)
        return false;
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(std::random_device{}());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush())
            return false;
    }
    fs::rename(tmp, path, ec);
    if (ec)
        fs::remove(tmp, ec);
    return !ec;
#endif
}

// Counts this process's writes: a write through one CIniFile makes every
// other one read the file again, even within the file system's timestamp
// granularity.
std::uint64_t g_writeGeneration = 0;

} // namespace

const std::string* CIniFile::Content() const {
#ifndef _WIN32
    struct stat st {};
    const bool exists = ::stat(m_Path.c_str(), &st) == 0;
    Snapshot key;
    key.valid = true;
    key.generation = g_writeGeneration;
    key.exists = exists;
    if (exists) {
        key.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        key.ctimeNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        key.size = static_cast<std::uint64_t>(st.st_size);
        key.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    const Snapshot& s = m_snapshot;
    if (s.valid && s.generation == key.generation && s.exists == key.exists &&
        s.mtimeNs == key.mtimeNs && s.ctimeNs == key.ctimeNs && s.size == key.size &&
        s.inode == key.inode)
        return s.exists ? &s.content : nullptr;
    if (exists) {
        auto content = ReadWholeFile(m_Path);
        if (!content) {
            m_snapshot = {};
            return nullptr;
        }
        key.content = std::move(*content);
    }
    m_snapshot = std::move(key);
    return m_snapshot.exists ? &m_snapshot.content : nullptr;
#else
    auto content = ReadWholeFile(m_Path);
    if (!content)
        return nullptr;
    m_snapshot.content = std::move(*content);
    return &m_snapshot.content;
#endif
}

std::string CIniFile::ReadValue(std::string_view section, std::string_view key) const {
    if (m_Path.empty())
        return {};
    const std::string* content = Content();
    if (!content)
        return {};
    const auto lines = SplitLines(WithoutBom(*content));
    const auto pos = FindKey(lines, section, key);
    if (!pos.keyLine)
        return {};
    std::string_view value = ParseKeyLine(lines[*pos.keyLine].text)->value;
    // A value enclosed in a pair of matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(CutToChars(value, kMaxValueChars));
}

bool CIniFile::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
    if (m_Path.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        Trim(key).empty())
        return false;

    std::error_code ec;
    const fs::path path = PathFromUtf8(m_Path);
    std::string content;
    if (fs::exists(path, ec)) {
        auto existing = ReadWholeFile(m_Path);
        if (!existing)
            return false; // unreadable: never overwrite what we cannot keep
        content = std::move(*existing);
    }

    const bool hasBom = content.substr(0, kBom.size()) == kBom;
    const std::size_t bodyStart = hasBom ? kBom.size() : 0;
    const std::string_view body = std::string_view(content).substr(bodyStart);
    const std::string eol = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const auto lines = SplitLines(body);
    const auto pos = FindKey(lines, section, key);

    std::string updated;
    updated.reserve(content.size() + key.size() + value.size() + section.size() + 8);
    if (pos.keyLine) {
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
    return ReplaceFileContent(path, updated);
}

std::string CurrentDirectorySettingsPath() {
    std::error_code ec;
    const fs::path dir = fs::current_path(ec);
    if (ec)
        return std::string(kSettingsFileName);
    return Utf8FromPath(dir / kSettingsFileName);
}
