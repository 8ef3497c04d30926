#include "app/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("kalvaro-ini-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "setup.ini").string();
        m_ini.SetPath(m_path);
    }
    void TearDown() override {
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_dir);
    }
    void WriteFile(const std::string& content) {
        std::ofstream(m_path, std::ios::binary) << content;
    }
    std::string FileContent() {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_dir;
    std::string m_path;
    CIniFile m_ini;
};

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsEmpty) {
    EXPECT_EQ(m_ini.ReadValue("App Setup", "port"), "");
    WriteFile("[Other]\nport=1\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "port"), "");
    WriteFile("[App Setup]\nautorun=0\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "port"), "");
}

struct ReadCase {
    const char* name;
    const char* content;
    const char* key;
    const char* expected;
};

class IniReadTable : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTable, Reads) {
    WriteFile(GetParam().content);
    EXPECT_EQ(m_ini.ReadValue("App Setup", GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniReadTable,
    ::testing::Values(
        ReadCase{"Plain", "[App Setup]\nport=8000\n", "port", "8000"},
        ReadCase{"KeyAndSectionIgnoreCase", "[app SETUP]\nPORT=8000\n", "port", "8000"},
        ReadCase{"BlanksAroundTrimmed", "  [ App Setup ]  \n  port =  8000  \n", "port", "8000"},
        ReadCase{"CrLfLineEnds", "[App Setup]\r\nport=8000\r\nautorun=0\r\n", "autorun", "0"},
        ReadCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[App Setup]\nport=8000\n", "port", "8000"},
        ReadCase{"NoFinalLineEnd", "[App Setup]\nport=8000", "port", "8000"},
        ReadCase{"FirstOfDuplicateKeys", "[App Setup]\nport=1\nport=2\n", "port", "1"},
        ReadCase{"DuplicateSectionsSearchedInOrder",
                 "[App Setup]\nport=1\n[Other]\nx=1\n[App Setup]\ntimeout=30\n", "timeout", "30"},
        ReadCase{"KeyInOtherSectionIgnored", "[Other]\nport=1\n[App Setup]\nautorun=0\n", "port",
                 ""},
        ReadCase{"QuotesStripped", "[App Setup]\nprogram_path=\"/opt/cms viewer\"\n",
                 "program_path", "/opt/cms viewer"},
        ReadCase{"EqualsInValueKept", "[App Setup]\nprogram_path=/a=b\n", "program_path", "/a=b"},
        ReadCase{"EmptyValue", "[App Setup]\ntimeout=\n", "timeout", ""},
        ReadCase{"Utf8Value", "[App Setup]\nprogram_path=/home/운영자/cms\n", "program_path",
                 "/home/운영자/cms"},
        ReadCase{"BinaryJunkAround", "\x01\x02\xFF\xFE junk\n[App Setup]\nport=8000\n\x7F\x80\n",
                 "port", "8000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, LongValueIsCutTo1023Characters) {
    const std::string ascii(5000, 'a');
    WriteFile("[App Setup]\nprogram_path=" + ascii + "\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "program_path"), std::string(1023, 'a'));

    // Characters, not bytes: a multi-byte character is never split.
    std::string korean;
    for (int i = 0; i < 1100; ++i)
        korean += "한";
    WriteFile("[App Setup]\nprogram_path=" + korean + "\n");
    const std::string read = m_ini.ReadValue("App Setup", "program_path");
    EXPECT_EQ(read.size(), 1023u * 3);
    EXPECT_EQ(read, korean.substr(0, 1023 * 3));
}

TEST_F(IniFileTest, WriteCreatesFileSectionAndKey) {
    ASSERT_FALSE(fs::exists(m_path));
    EXPECT_TRUE(m_ini.WriteValue("App Setup", "port", "8000"));
    EXPECT_EQ(FileContent(), "[App Setup]\nport=8000\n");
    EXPECT_TRUE(m_ini.WriteValue("App Setup", "autorun", "0"));
    EXPECT_EQ(FileContent(), "[App Setup]\nport=8000\nautorun=0\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "autorun"), "0");
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* key;
    const char* value;
    const char* after;
};

class IniWriteTable : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTable, KeepsOtherLines) {
    WriteFile(GetParam().before);
    ASSERT_TRUE(m_ini.WriteValue("App Setup", GetParam().key, GetParam().value));
    EXPECT_EQ(FileContent(), GetParam().after);
    EXPECT_EQ(m_ini.ReadValue("App Setup", GetParam().key), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniWriteTable,
    ::testing::Values(WriteCase{"ReplaceValueOnly",
                                "; note\n[App Setup]\nport=1\nautorun=1\n\n[Other]\nk=v\n", "port",
                                "8000",
                                "; note\n[App Setup]\nport=8000\nautorun=1\n\n[Other]\nk=v\n"},
                      WriteCase{"KeepsKeySpelling", "[App Setup]\nPort = 1\n", "port", "2",
                                "[App Setup]\nPort=2\n"},
                      WriteCase{"NewKeyAtEndOfSection", "[App Setup]\nport=1\n\n[Other]\nk=v\n",
                                "autorun", "0", "[App Setup]\nport=1\nautorun=0\n\n[Other]\nk=v\n"},
                      WriteCase{"NewSectionAppended", "[Other]\nk=v", "port", "8000",
                                "[Other]\nk=v\n[App Setup]\nport=8000\n"},
                      WriteCase{"CrLfKept", "[App Setup]\r\nport=1\r\n", "oncerun", "0",
                                "[App Setup]\r\nport=1\r\noncerun=0\r\n"},
                      WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[App Setup]\nport=1\n", "port",
                                "2", "\xEF\xBB\xBF[App Setup]\nport=2\n"},
                      WriteCase{"SectionWithoutFinalLineEnd", "[App Setup]\nport=1", "autorun", "0",
                                "[App Setup]\nport=1\nautorun=0\n"},
                      WriteCase{"FirstDuplicateReplaced", "[App Setup]\nport=1\nport=2\n", "port",
                                "3", "[App Setup]\nport=3\nport=2\n"},
                      WriteCase{"JunkLinesSurvive", "\x01\x02\xFF\n[App Setup]\nport=1\n\x7F\n",
                                "port", "9", "\x01\x02\xFF\n[App Setup]\nport=9\n\x7F\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, RefusesLineBreaksThatWouldSplitTheLine) {
    WriteFile("[App Setup]\nport=1\n");
    EXPECT_FALSE(m_ini.WriteValue("App Setup", "program_path", "/bin/x\n[Evil]\nport=2"));
    EXPECT_FALSE(m_ini.WriteValue("App Setup", "port", "2\r"));
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
}

TEST_F(IniFileTest, FailedWriteKeepsOldContent) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes through permissions";
    WriteFile("[App Setup]\nport=1\n");
    fs::permissions(m_path, fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_FALSE(m_ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(m_ini.ReadValue("App Setup", "port"), "1");
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
    // Even where the folder is writable, a file marked read-only keeps its value.
    WriteFile("[App Setup]\nport=1\n");
    ::chmod(m_path.c_str(), 0444);
    EXPECT_FALSE(m_ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
}

TEST_F(IniFileTest, UnwritableFolderFailsWithoutDamage) {
    fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    if (::access(m_dir.c_str(), W_OK) == 0)
        GTEST_SKIP() << "this user writes through folder permissions";
    CIniFile ini;
    ini.SetPath((m_dir / "new.ini").string());
    EXPECT_FALSE(ini.WriteValue("App Setup", "port", "1"));
    EXPECT_EQ(ini.ReadValue("App Setup", "port"), "");
}

TEST_F(IniFileTest, WriteKeepsFilePermissions) {
    WriteFile("[App Setup]\nport=1\n");
    ::chmod(m_path.c_str(), 0600);
    ASSERT_TRUE(m_ini.WriteValue("App Setup", "port", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, WriteThroughLinkKeepsTheLink) {
    const fs::path real = m_dir / "real.ini";
    std::ofstream(real) << "[App Setup]\nport=1\n";
    fs::create_symlink(real, m_path);
    ASSERT_TRUE(m_ini.WriteValue("App Setup", "port", "2"));
    EXPECT_TRUE(fs::is_symlink(m_path));
    EXPECT_EQ(FileContent(), "[App Setup]\nport=2\n");
}

TEST_F(IniFileTest, ChangesAreSeenAtTheNextRead) {
    WriteFile("[App Setup]\nautorun=1\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "autorun"), "1");
    // Another holder of the same file writes a value of the same length.
    CIniFile other;
    other.SetPath(m_path);
    ASSERT_TRUE(other.WriteValue("App Setup", "autorun", "0"));
    EXPECT_EQ(m_ini.ReadValue("App Setup", "autorun"), "0");
    // Another program rewrites the file.
    WriteFile("[App Setup]\nautorun=yes\n");
    EXPECT_EQ(m_ini.ReadValue("App Setup", "autorun"), "yes");
    fs::remove(m_path);
    EXPECT_EQ(m_ini.ReadValue("App Setup", "autorun"), "");
}

TEST(IniFilePath, CurrentDirectoryRule) {
    EXPECT_EQ(CurrentDirectorySettingsPath(), (fs::current_path() / "setup.ini").string());
}

} // namespace
