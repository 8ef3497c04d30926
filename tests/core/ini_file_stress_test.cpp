// Writing into settings files of every odd shape: a write changes the one
// line of its key (or adds its line, and its section when missing) and leaves
// every other line and every other value as it was.
#include "app/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeys[] = {"program_path", "port", "timeout", "autorun", "oncerun"};

class IniFileStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = fs::temp_directory_path() /
                ("kalvaro-ini-stress-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_Dir);
        m_strPath = (m_Dir / "setup.ini").string();
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    void WriteFile(const std::string& content) {
        std::ofstream(m_strPath, std::ios::binary | std::ios::trunc) << content;
    }
    std::string FileContent() {
        std::ifstream in(m_strPath, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_Dir;
    std::string m_strPath;
};

// Lines split at "\n", each without the carriage returns that end it.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::string current;
    auto finish = [&] {
        while (!current.empty() && current.back() == '\r')
            current.pop_back();
        lines.push_back(current);
        current.clear();
    };
    for (char c : content) {
        if (c == '\n')
            finish();
        else
            current += c;
    }
    if (!current.empty())
        finish();
    return lines;
}

// A file made of the pieces that real and broken settings files hold.
std::string RandomFile(std::mt19937& rng) {
    static const std::vector<std::string> kPieces = {"[App Setup]",
                                                     "[app setup]",
                                                     "[Other]",
                                                     "[App Setup",
                                                     "[]",
                                                     "port=8000",
                                                     "PORT = 1",
                                                     "autorun=0",
                                                     "timeout=",
                                                     "oncerun=1",
                                                     "program_path=/opt/cms viewer",
                                                     "k=v",
                                                     "; comment",
                                                     "",
                                                     "   ",
                                                     "no equals sign",
                                                     "port",
                                                     " Autorun ",
                                                     "=value",
                                                     "\x01\x02\xFF",
                                                     std::string("a\0b=c", 5),
                                                     "\xEF\xBB\xBF",
                                                     std::string(3000, 'x')};
    static const std::vector<std::string> kEnds = {"\n", "\r\n", "\r", "\r\r\n", ""};
    std::string content;
    if (rng() % 4 == 0)
        content += "\xEF\xBB\xBF";
    const int lines = static_cast<int>(rng() % 12);
    for (int i = 0; i < lines; ++i) {
        content += kPieces[rng() % kPieces.size()];
        // Mostly proper line ends; a missing one joins two pieces on a line.
        content += rng() % 6 == 0 ? kEnds[rng() % kEnds.size()] : "\n";
    }
    return content;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(std::string s) {
    while (!s.empty() && IsBlank(s.back()))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && IsBlank(s[start]))
        ++start;
    return s.substr(start);
}

std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// What key reads in section, found the slow way, line after line from the top:
// the first line of the key in a section of that name counts ("key" alone
// reads empty); quotes around it go, and it is cut to 1023 characters.
std::string ReadLineByLine(std::string content, const std::string& section,
                           const std::string& key) {
    if (content.rfind("\xEF\xBB\xBF", 0) == 0)
        content.erase(0, 3);
    bool inSection = false;
    for (const std::string& raw : Lines(content)) {
        const std::string line = Trimmed(raw);
        if (!line.empty() && line[0] == '[') {
            inSection = Lowered(Trimmed(line.substr(1, line.find(']') - 1))) == Lowered(section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || line.empty() || Lowered(Trimmed(line.substr(0, eq))) != Lowered(key))
            continue;
        std::string value = eq == std::string::npos ? "" : Trimmed(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        std::size_t chars = 0;
        for (std::size_t i = 0; i < value.size(); ++i)
            if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80 && ++chars > 1023)
                return value.substr(0, i);
        return value;
    }
    return "";
}

} // namespace

// The file's last line ends in a lone carriage return: a new key used to be
// written into the middle of that line, joining "Ot" and "autorun=0".
TEST_F(IniFileStressTest, NewKeyAfterLastLineEndingInCarriageReturn) {
    WriteFile("[App Setup]\r\nport=1\r\nOt\r");
    CIniFile ini;
    ini.SetPath(m_strPath);
    ASSERT_TRUE(ini.WriteValue("App Setup", "autorun", "0"));
    EXPECT_EQ(FileContent(), "[App Setup]\r\nport=1\r\nOt\r\r\nautorun=0\r\n");
    EXPECT_EQ(ini.ReadValue("App Setup", "autorun"), "0");
    EXPECT_EQ(ini.ReadValue("App Setup", "port"), "1");
}

TEST_F(IniFileStressTest, WriteChangesOnlyItsOwnLineInOddFiles) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 400; ++round) {
        const std::string before = RandomFile(rng);
        const char* key = kKeys[rng() % 5];
        const std::string value = std::to_string(round) + "v";
        WriteFile(before);
        SCOPED_TRACE(testing::Message() << "round " << round << ", key " << key << ", file "
                                        << testing::PrintToString(before));
        CIniFile ini;
        ini.SetPath(m_strPath);
        std::vector<std::string> othersBefore;
        for (const char* k : kKeys)
            othersBefore.push_back(ini.ReadValue("App Setup", k) + "|" + ini.ReadValue("Other", k));

        ASSERT_TRUE(ini.WriteValue("App Setup", key, value));

        CIniFile fresh;
        fresh.SetPath(m_strPath);
        ASSERT_EQ(fresh.ReadValue("App Setup", key), value);
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (std::string(kKeys[i]) != key) {
                ASSERT_EQ(fresh.ReadValue("App Setup", kKeys[i]) + "|" +
                              fresh.ReadValue("Other", kKeys[i]),
                          othersBefore[i]);
            }
        }

        // Apart from one stretch, old and new lines are the same: the stretch
        // is the key's line replaced, or its line (and section) added.
        const auto a = Lines(before);
        const auto b = Lines(FileContent());
        std::size_t same = 0;
        while (same < a.size() && same < b.size() && a[same] == b[same])
            ++same;
        std::size_t endA = a.size(), endB = b.size();
        while (endA > same && endB > same && a[endA - 1] == b[endB - 1])
            --endA, --endB;
        ASSERT_LE(endA - same, 1u);
        ASSERT_LE(endB - same, 2u);
    }
}

// Every key reads as a reading from the top of the file finds it, in odd files
// and again after a write has changed the file under the same reader.
TEST_F(IniFileStressTest, ReadsMatchALineByLineReading) {
    std::mt19937 rng(20261215);
    CIniFile ini;
    ini.SetPath(m_strPath);
    for (int round = 0; round < 200; ++round) {
        WriteFile(RandomFile(rng));
        for (int pass = 0; pass < 2; ++pass) {
            const std::string content = FileContent();
            SCOPED_TRACE(testing::Message() << "round " << round << ", pass " << pass << ", file "
                                            << testing::PrintToString(content));
            for (const char* section : {"App Setup", "Other"})
                for (const char* key : kKeys)
                    ASSERT_EQ(ini.ReadValue(section, key), ReadLineByLine(content, section, key))
                        << section << " / " << key;
            ASSERT_TRUE(ini.WriteValue("App Setup", kKeys[rng() % 5], std::to_string(round)));
        }
    }
}
