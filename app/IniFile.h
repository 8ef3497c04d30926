// Reader and writer of setup.ini in the INI dialect of the Windows
// private-profile functions: "[section]" lines, then "key=value" lines; a line
// without "=" is a key with an empty value. Section and key names match without
// regard to case; the first line of a key counts; anything missing reads as the
// empty text; values are cut to 1023 characters. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

inline constexpr std::string_view kAppSetupSection = "App Setup";
inline constexpr std::string_view kSettingsFileName = "setup.ini";
inline constexpr std::size_t kMaxValueChars = 1023;

class CIniFile {
public:
    CIniFile() = default;
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    void SetPath(std::string path) {
        m_Path = std::move(path);
        m_snapshot = {};
    }
    const std::string& GetPath() const { return m_Path; }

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
    const std::string& LastError() const { return m_LastError; }

private:
    // A key's place in the file: its section and name as they stand in the
    // content (matched without case), and where its value stands.
    struct IndexKey {
        std::string_view section, key;
    };
    struct IndexKeyHash {
        std::size_t operator()(const IndexKey& k) const;
    };
    struct IndexKeyEqual {
        bool operator()(const IndexKey& a, const IndexKey& b) const;
    };
    struct ValueSpan {
        std::size_t offset = 0, length = 0;
    };

    // The file's content as last read, kept while the file is unchanged, so
    // that a value read for every event costs a stat() and a lookup. The index
    // points into content and is built once per snapshot, after the snapshot
    // has reached its place (moving a short string would move its text).
    struct Snapshot {
        bool valid = false;
        std::uint64_t generation = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        std::uint64_t size = 0, inode = 0;
        bool exists = false;
        std::string content;
        std::unordered_map<IndexKey, ValueSpan, IndexKeyHash, IndexKeyEqual> index;
    };
    const Snapshot* Current() const;
    bool Fail(std::string why);

    std::string m_Path;
    std::string m_LastError;
    mutable Snapshot m_snapshot;
};

// The settings file in the process's current directory.
std::string CurrentDirectorySettingsPath();
