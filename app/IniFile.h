// Reader and writer of setup.ini in the INI dialect of the Windows
// private-profile functions: "[section]" lines, then "key=value" lines; a line
// without "=" is a key with an empty value. Section and key names match without
// regard to case; the first line of a key counts; anything missing reads as the
// empty text; values are cut to 1023 characters. Texts are UTF-8; the file may
// be UTF-8 (with or without a byte order mark) or, as Windows tools write it,
// UTF-16 with a byte order mark, and a write keeps the encoding the file has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kAppSetupSection = "App Setup";
inline constexpr std::string_view kSettingsFileName = "setup.ini";
inline constexpr std::size_t kMaxValueChars = 1023;

class CIniFile {
public:
    CIniFile() = default;
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    void SetPath(std::string path) {
        m_strPath = std::move(path);
        m_Snapshot = {};
    }
    const std::string& GetPath() const { return m_strPath; }

    // The value of key in section, or the empty text when the file, the
    // section or the key is missing or cannot be read.
    std::string ReadValue(std::string_view section, std::string_view key) const;

    // Sets the first line of key in section to value, creating the file,
    // section or key as needed and leaving every other line as it was. The file
    // is replaced as a whole, keeping its owner, group and mode. False, with
    // the file unchanged and the reason in LastError(), when the file cannot be
    // written, is a symbolic link, belongs to another user or is marked
    // read-only, or when a text holds a line break, which would split the line.
    bool WriteValue(std::string_view section, std::string_view key, std::string_view value);

    // Why the last WriteValue failed, as a sentence for the operator; empty
    // after a write that succeeded.
    const std::string& LastError() const { return m_strLastError; }

    // While one lives on this thread, each file is looked at once: the first read finds
    // out whether the file changed (a stat(), a system call), later reads take what it
    // found. This program's own writes still show at once. For work that reads many
    // values for one purpose: the settings for one batch of reports.
    class ReadScope {
    public:
        ReadScope();
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
    };

private:
    // Where the first line of each key stands in a text, found by a hash of
    // its section and name without case: built in one pass, so that a read is a
    // lookup. It keeps offsets, not pointers, so the text may move.
    class CKeyIndex {
    public:
        void Build(std::string_view content);
        // The value of key in section as it stands in content, or nothing.
        std::optional<std::string_view> Find(std::string_view content, std::string_view section,
                                             std::string_view key) const;

    private:
        struct Entry {
            std::uint32_t section, sectionLength, key, keyLength, value, valueLength;
        };
        std::vector<Entry> m_Entries; // one per key line, in file order
        // Open addressing: per slot the high half of the key's hash and its
        // entry number + 1 (0 when free), so that probing past other keys
        // reads no entry.
        std::vector<std::uint64_t> m_Slots;
    };

    // The file's content as last read and its index, kept while the file is
    // unchanged, so that a value read for every event costs a stat() and a
    // lookup.
    struct Snapshot {
        bool valid = false;
        std::uint64_t generation = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        std::uint64_t size = 0, inode = 0;
        bool exists = false;
        std::uint64_t scope = 0; // the ReadScope that last looked at the file; 0: none
        std::string content;
        CKeyIndex index;
    };
    const Snapshot* Current() const;
    bool Fail(std::string why);

    std::string m_strPath;
    std::string m_strLastError;
    mutable Snapshot m_Snapshot;
};

// The settings file in the process's current directory.
std::string CurrentDirectorySettingsPath();
