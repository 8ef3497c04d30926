// Reader and writer of setup.ini in the INI dialect of the Windows
// private-profile functions: "[section]" lines, then "key=value" lines.
// Section and key names match without regard to case; anything missing reads
// as the empty text; values are cut to 1023 characters. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

    // Sets key in section to value, creating the file, section or key as
    // needed and leaving every other line as it was. False when the file
    // cannot be written (it then keeps its old content) or when the value
    // holds a line break, which would split the line.
    bool WriteValue(std::string_view section, std::string_view key, std::string_view value);

private:
    // The file's content as last read, kept while the file is unchanged, so
    // that a value read for every event costs a stat() and no file read.
    struct Snapshot {
        bool valid = false;
        std::uint64_t generation = 0;
        std::int64_t mtimeNs = 0, ctimeNs = 0;
        std::uint64_t size = 0, inode = 0;
        bool exists = false;
        std::string content;
    };
    const std::string* Content() const;

    std::string m_Path;
    mutable Snapshot m_snapshot;
};

// The settings file in the process's current directory.
std::string CurrentDirectorySettingsPath();
