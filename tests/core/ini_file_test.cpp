/*
 * Tests CIniFile on real files in a temporary folder: how keys are found, what a write changes,
 * and when a write is refused. The usual path is to put raw bytes on disk, call ReadValue or
 * WriteValue, and compare the raw bytes again, so that line ends, byte order marks and unreadable
 * lines count too. Tables hold the cases that differ only in content, while links, permissions,
 * owners and read scopes have tests of their own. CAppSettings is checked on top, for the values
 * it reads and the error text it hands on. Where the system or the user cannot set up a case, the
 * test is skipped.
 */
#include "app/AppSettings.h"
#include "app/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and a reader already pointed at setup.ini in it. The file
// itself is not created, so a test without WriteFile starts from a missing file.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps test processes running at the same time apart, and the name
        // keeps the tests of one process apart.
        m_Dir = fs::temp_directory_path() /
                ("kalvaro-ini-" + std::to_string(std::random_device{}()) + "-" + TestName());
        // Clears what an earlier run may have left under the same name, since a stale setup.ini
        // would break the tests that expect no file.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_strPath = (m_Dir / "setup.ini").string();
        // Setting the path needs no existing file; the tests create or change it afterwards and
        // expect the reader to notice.
        m_Ini.SetPath(m_strPath);
    }
    void TearDown() override {
        // Files and folders made read-only by a test (Windows deletes no
        // read-only file).
        std::error_code ec;
        // The folder comes first: without rights on it, its entries can be neither listed nor
        // deleted. Errors go into ec, because an exception here would fail a test whose checks had
        // passed.
        fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::directory_iterator(m_Dir, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(m_Dir, ec);
    }
    // The test's name as one folder name ("Reads/Plain" becomes "Reads_Plain").
    static std::string TestName() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }
    void WriteFile(const std::string& content) {
        // Binary mode keeps "\n" from becoming "\r\n" on Windows. The temporary stream is closed
        // at the end of the statement, so the content has been written out before the next read.
        std::ofstream(m_strPath, std::ios::binary) << content;
    }
    std::string FileContent() {
        // Binary here as well, so that a comparison sees the carriage returns that are really in
        // the file.
        std::ifstream in(m_strPath, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_Dir;
    std::string m_strPath;
    // One reader lives through the whole test, so reads after a write or an outside change also
    // check that it does not answer from old content.
    CIniFile m_Ini;
};

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsEmpty) {
    // Empty is the answer in all three situations, and also for a key that is present without a
    // value, so a caller cannot tell these apart by ReadValue alone.
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "");
    WriteFile("[Other]\nport=1\n");
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "");
    WriteFile("[App Setup]\nautorun=0\n");
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "");
}

struct ReadCase {
    const char* name;
    // A C string, so a row's content ends at its first NUL byte.
    const char* content;
    const char* key;
    const char* expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// TestWithParam is itself derived from Test, and so is IniFileTest; WithParamInterface adds the
// parameter without a second Test base. The other tables here are built the same way.
class IniReadTable : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTable, Reads) {
    WriteFile(GetParam().content);
    EXPECT_EQ(m_Ini.ReadValue("App Setup", GetParam().key), GetParam().expected);
}

// The first match from the top wins, and a repeated section continues the earlier one: in
// DuplicateSectionsSearchedInOrder the first [App Setup] has only port, [Other] is passed over,
// and the second [App Setup] supplies timeout=30. The function at the end turns the row's name
// into the test's name, so names must be unique and made of letters, digits or underscores.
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
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "program_path"), std::string(1023, 'a'));

    // Characters, not bytes: a multi-byte character is never split.
    std::string korean;
    for (int i = 0; i < 1100; ++i)
        korean += "한";
    WriteFile("[App Setup]\nprogram_path=" + korean + "\n");
    const std::string read = m_Ini.ReadValue("App Setup", "program_path");
    // One such character takes 3 bytes in UTF-8, so 1023 characters are 3069 bytes. A limit
    // counted in bytes would keep only 341 of them.
    EXPECT_EQ(read.size(), 1023u * 3);
    EXPECT_EQ(read, korean.substr(0, 1023 * 3));
}

TEST_F(IniFileTest, WriteCreatesFileSectionAndKey) {
    ASSERT_FALSE(fs::exists(m_strPath));
    EXPECT_TRUE(m_Ini.WriteValue("App Setup", "port", "8000"));
    // A new file gets plain "\n" line ends and no blank line before its section.
    EXPECT_EQ(FileContent(), "[App Setup]\nport=8000\n");
    EXPECT_TRUE(m_Ini.WriteValue("App Setup", "autorun", "0"));
    // The second key joins the section already there; a second [App Setup] header would be wrong
    // even though reading would still find the key.
    EXPECT_EQ(FileContent(), "[App Setup]\nport=8000\nautorun=0\n");
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "autorun"), "0");
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* key;
    const char* value;
    // The entire file after the write, so a change to any other line fails the row.
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class IniWriteTable : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTable, KeepsOtherLines) {
    WriteFile(GetParam().before);
    // Asserted, because the comparisons below mean nothing once the write has failed.
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", GetParam().key, GetParam().value));
    EXPECT_EQ(FileContent(), GetParam().after);
    EXPECT_EQ(m_Ini.ReadValue("App Setup", GetParam().key), GetParam().value);
}

// The key's spelling stays but the blanks around "=" go: "Port = 1" becomes "Port=2". A new key
// goes behind the section's last line with content, ahead of the blank line that separates the
// next section. A last line without a line end gets one before anything is appended, otherwise
// "k=v" and "[App Setup]" would run together. Added lines use the line ends the file already has.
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

// The bytes of a UTF-16 file with its byte order mark, as Windows tools write it.
std::string Utf16File(std::u16string_view text, bool littleEndian) {
    // Put together byte by byte instead of copied from memory, so the result does not depend on
    // the byte order of the machine running the test.
    std::string bytes;
    const auto put = [&](char16_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    };
    // The mark tells a reader the byte order: it comes out as FF FE for little-endian and FE FF
    // for big-endian.
    put(u'\uFEFF');
    for (char16_t u : text)
        put(u);
    return bytes;
}

// The parameter is true for little-endian and false for big-endian.
class IniUtf16Test : public IniFileTest, public ::testing::WithParamInterface<bool> {};

// Read as the private-profile functions read it, and written back in UTF-16 of the same
// byte order: every other line as it was, a new key in the file's line ends.
TEST_P(IniUtf16Test, ReadsAndWritesBackInTheFilesEncoding) {
    const bool le = GetParam();
    // A Korean path and one character beyond the 16-bit range (a surrogate pair).
    WriteFile(Utf16File(u"; 설정\r\n[App Setup]\r\nport=8000\r\n"
                        u"program_path=C:\\운영자\\\U0001F4F7cms.exe\r\n[Other]\r\nk=v\r\n",
                        le));
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "8000");
    // Values come back as UTF-8 whatever the file's encoding: the surrogate pair D83D DCF7 is read
    // as the one character U+1F4F7, in the four bytes F0 9F 93 B7.
    EXPECT_EQ(m_Ini.ReadValue("app setup", "PROGRAM_PATH"), "C:\\운영자\\\U0001F4F7cms.exe");
    EXPECT_EQ(m_Ini.ReadValue("Other", "k"), "v");

    // The three writes take the three different routes: replacing a value, adding a key at the end
    // of its section, and adding a section at the end of the file. The new text must be converted
    // on each of them.
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port", "9000")) << m_Ini.LastError();
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "timeout", "30초"));
    ASSERT_TRUE(m_Ini.WriteValue("New", "x", "\U0001F600"));
    EXPECT_EQ(FileContent(),
              Utf16File(u"; 설정\r\n[App Setup]\r\nport=9000\r\n"
                        u"program_path=C:\\운영자\\\U0001F4F7cms.exe\r\ntimeout=30초\r\n"
                        u"[Other]\r\nk=v\r\n[New]\r\nx=\U0001F600\r\n",
                        le));
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "timeout"), "30초");
    EXPECT_EQ(m_Ini.ReadValue("New", "x"), "\U0001F600");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, IniUtf16Test, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "LittleEndian" : "BigEndian");
                         });

// What is no valid UTF-16 (a surrogate without its partner, a last odd byte) is kept
// through a write of another key; a value that is no UTF-8 is written as U+FFFD.
TEST_F(IniFileTest, Utf16WriteKeepsWhatIsNoText) {
    const std::u16string lone = u"[App Setup]\nnote=" + std::u16string(1, char16_t(0xD800)) + u"x" +
                                std::u16string(1, char16_t(0xDC00)) + u"\nport=1\n";
    // The added byte makes the length odd, so it cannot be half of a 16-bit unit.
    WriteFile(Utf16File(lone, true) + '\x7F');
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "1");
    // As UTF-8 would encode the values of the lone surrogates.
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "note"), "\xED\xA0\x80x\xED\xB0\x80");
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port", "2"));
    const std::u16string after = u"[App Setup]\nnote=" + std::u16string(1, char16_t(0xD800)) +
                                 u"x" + std::u16string(1, char16_t(0xDC00)) + u"\nport=2\n";
    // The expected bytes differ from the first file only in the value of port; both lone
    // surrogates and the odd last byte are back in place.
    EXPECT_EQ(FileContent(), Utf16File(after, true) + '\x7F');

    // FF, C0 and 80 are each replaced on their own, which gives three U+FFFD between a and b. The
    // literal is split because "\x80b" would be read as one longer hexadecimal escape.
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port",
                                 "a\xFF\xC0\x80"
                                 "b"));
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "a\uFFFD\uFFFD\uFFFDb");
}

// A Windows tool's first-run file: the port and the first-run mark are read, and marking
// the first run done keeps the file UTF-16.
TEST_F(IniFileTest, SettingsReadAUtf16File) {
    WriteFile(Utf16File(u"[App Setup]\r\nport=8123\r\noncerun=1\r\n", true));
    CAppSettings settings(m_strPath);
    EXPECT_EQ(settings.Port(), 8123);
    EXPECT_TRUE(settings.OnceRun());
    // SetText is given no section; the bytes expected below show the change landing in [App
    // Setup].
    ASSERT_TRUE(settings.SetText("oncerun", "0"));
    EXPECT_EQ(FileContent(), Utf16File(u"[App Setup]\r\nport=8123\r\noncerun=0\r\n", true));
}

// A line without "=" is a key with an empty value: the first line of a key
// counts, bare or not, for reading and for writing.
struct BareKeyCase {
    const char* name;
    const char* content;
    const char* read;         // what port reads
    const char* afterWriting; // the file after port is set to 9000
};

void PrintTo(const BareKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class IniBareKeyTable : public IniFileTest, public ::testing::WithParamInterface<BareKeyCase> {};

TEST_P(IniBareKeyTable, FirstLineOfTheKeyCounts) {
    WriteFile(GetParam().content);
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), GetParam().read);
    // The write has to pick the line the read picked. Had it changed a later port line instead, a
    // bare line above would still hide the new value, and the last check would read empty.
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port", "9000"));
    EXPECT_EQ(FileContent(), GetParam().afterWriting);
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "9000");
}

// A bare line that is written to gains "=9000" and loses the blanks around the key, but keeps its
// spelling and line end: "  PORT \t" becomes "PORT=9000". A last line without a line end stays
// without one. A line above the first header belongs to no section, so it neither hides the key
// nor gets written.
INSTANTIATE_TEST_SUITE_P(
    Files, IniBareKeyTable,
    ::testing::Values(
        BareKeyCase{"BareLineHidesTheValueBelow", "[App Setup]\nport\nport=8100\n", "",
                    "[App Setup]\nport=9000\nport=8100\n"},
        BareKeyCase{"BareLineInAnyCaseWithBlanks", "[App Setup]\r\n  PORT \t\r\nport=8100\r\n", "",
                    "[App Setup]\r\nPORT=9000\r\nport=8100\r\n"},
        BareKeyCase{"ValueAboveABareLineCounts", "[App Setup]\nport=8100\nport\n", "8100",
                    "[App Setup]\nport=9000\nport\n"},
        BareKeyCase{"BareLineInAnEarlierCopyOfTheSection",
                    "[App Setup]\nport\n[Other]\nk=v\n[App Setup]\nport=8100\n", "",
                    "[App Setup]\nport=9000\n[Other]\nk=v\n[App Setup]\nport=8100\n"},
        BareKeyCase{"BareLineInOtherSectionIgnored", "[Other]\nport\n[App Setup]\nport=8100\n",
                    "8100", "[Other]\nport\n[App Setup]\nport=9000\n"},
        BareKeyCase{"BareLineBeforeAnySectionIgnored", "port\n[App Setup]\nport=8100\n", "8100",
                    "port\n[App Setup]\nport=9000\n"},
        BareKeyCase{"LongerBareLineIsAnotherKey", "[App Setup]\nport number\nport=8100\n", "8100",
                    "[App Setup]\nport number\nport=9000\n"},
        BareKeyCase{"LastLineBareWithoutLineEnd", "[App Setup]\nautorun=0\nport", "",
                    "[App Setup]\nautorun=0\nport=9000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, RefusesLineBreaksThatWouldSplitTheLine) {
    WriteFile("[App Setup]\nport=1\n");
    // Written as given, this value would become three lines: the path, a header for a new section,
    // and a port key inside it.
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "program_path", "/bin/x\n[Evil]\nport=2"));
    // A carriage return alone is refused as well, even at the very end of the value.
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2\r"));
    EXPECT_NE(m_Ini.LastError(), "");
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
    EXPECT_TRUE(m_Ini.WriteValue("App Setup", "port", "2"));
    // A successful write clears the reason left by the failed one, so LastError speaks of the
    // latest write.
    EXPECT_EQ(m_Ini.LastError(), "");
}

TEST_F(IniFileTest, FailedWriteKeepsOldContent) {
    WriteFile("[App Setup]\nport=1\n");
    // Replacing the permissions leaves only reading for the owner, so the read below still works
    // while writing is ruled out.
    fs::permissions(m_strPath, fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "1");
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
    // Even where the folder is writable, a file marked read-only keeps its value.
    WriteFile("[App Setup]\nport=1\n");
    // On POSIX systems swapping in a new file needs rights on the folder, not on the old file, so
    // the system alone would not stop it. The refusal has to come from looking at the file's own
    // permissions.
    fs::permissions(m_strPath,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(m_Ini.LastError(), "setup.ini is read-only.");
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
}

// The setup dialog shows the reason a setting was not saved.
TEST_F(IniFileTest, SettingsPassOnWhyAWriteFailed) {
    WriteFile("[App Setup]\nport=1\n");
    fs::permissions(m_strPath, fs::perms::owner_read, fs::perm_options::replace);
    CAppSettings settings(m_strPath);
    std::string why;
    // The reason goes to an optional last argument; callers that do not need it leave it out.
    EXPECT_FALSE(settings.SetText("port", "2", &why));
    EXPECT_EQ(why, "setup.ini is read-only.");
}

// A symbolic link at link naming target; false with the reason where the
// system or the user cannot make one.
bool MakeLink(const fs::path& target, const fs::path& link, std::string& why) {
#ifdef _WIN32
    // The flag lets a user without administrator rights create the link where Windows is in
    // developer mode.
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return true;
    // The error code has to be fetched before another system call can overwrite it.
    why = std::system_category().message(static_cast<int>(::GetLastError()));
    return false;
#else
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    // Filled in on success too, so it is a reason only when the function returns false.
    why = ec.message();
    return !ec;
#endif
}

// Looks at the path itself and not at what it points to, so a link whose target is missing still
// counts as one.
bool IsLink(const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
    // pass for a link. Other reparse points, such as junctions, count here as well.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return fs::is_symlink(path);
#endif
}

// Writing through a link would change a file elsewhere; replacing the link
// would detach it. Neither happens: the write is refused.
TEST_F(IniFileTest, LinkIsNeverWrittenThrough) {
    const fs::path real = m_Dir / "real.ini";
    std::ofstream(real, std::ios::binary) << "[App Setup]\nport=1\n";
    std::string why;
    if (!MakeLink(real, m_strPath, why))
        GTEST_SKIP() << "no symbolic links here: " << why;
    // A reported success is not enough: if an ordinary file or nothing stood at the path, the
    // checks below would fail for a reason that has nothing to do with CIniFile.
    if (!IsLink(m_strPath))
        GTEST_SKIP() << "this system reports links made here as made, but makes none";
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(m_Ini.LastError(),
              "setup.ini is a symbolic link; Kalvaro does not write through links.");
    EXPECT_TRUE(IsLink(m_strPath));
    // FileContent opens the link and so shows what is in real.ini: the target is unchanged, while
    // the check above shows that the link was not replaced either.
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
    // Reading through the link is fine.
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "port"), "1");

    // A link to a file that does not exist yet: the file is not created.
    const fs::path dangling = m_Dir / "other.ini";
    // Removes the link and leaves real.ini alone, which frees the name for the next link.
    fs::remove(m_strPath);
    // Asserted instead of skipped, since the first half has already shown that links can be made
    // here.
    ASSERT_TRUE(MakeLink(dangling, m_strPath, why)) << why;
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2"));
    EXPECT_FALSE(fs::exists(dangling));
}

#ifndef _WIN32
TEST_F(IniFileTest, UnwritableFolderFailsWithoutDamage) {
    // Reading and entering the folder stay allowed, but no file can be created in it.
    fs::permissions(m_Dir, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    // Root gets past permission bits, so the write would succeed and the test would prove nothing.
    if (::access(m_Dir.c_str(), W_OK) == 0)
        GTEST_SKIP() << "this user writes through folder permissions";
    CIniFile ini;
    ini.SetPath((m_Dir / "new.ini").string());
    EXPECT_FALSE(ini.WriteValue("App Setup", "port", "1"));
    // The message names the file without its folder and ends with the system's own text for the
    // error.
    EXPECT_EQ(ini.LastError(), "new.ini could not be written: Permission denied");
    EXPECT_EQ(ini.ReadValue("App Setup", "port"), "");
}

// A group other than the file's current one that this process may give it, or
// the current one when there is none.
gid_t OtherGroup(gid_t current) {
    // Root may assign any group number, even one without a name; with two candidates, one always
    // differs from the current group.
    if (::geteuid() == 0)
        return current == 65534 ? 0 : 65534;
    // Called with 0, getgroups only returns how many groups there are. An error gives -1, which is
    // raised to 0 so that it cannot turn into a huge size.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    // The second call fills the list, and the list is then set to the number actually returned.
    groups.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
        if (g != current)
            return g;
    return current;
}

TEST_F(IniFileTest, ReplacedFileKeepsGroupAndMode) {
    WriteFile("[App Setup]\nport=1\n");
    struct stat before {};
    ASSERT_EQ(::stat(m_strPath.c_str(), &before), 0);
    const gid_t group = OtherGroup(before.st_gid);
    // An owner of -1 means leave the owner as it is, so only the group changes.
    ASSERT_EQ(::chown(m_strPath.c_str(), static_cast<uid_t>(-1), group), 0);
    // Under the common umask 022 a newly created file would get 0644, so finding 0640 later shows
    // that the mode was carried over.
    ASSERT_EQ(::chmod(m_strPath.c_str(), 0640), 0);

    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port", "2")) << m_Ini.LastError();
    struct stat after {};
    ASSERT_EQ(::stat(m_strPath.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, not rewritten in place";
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(FileContent(), "[App Setup]\nport=2\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 1);
    // Comes last so that the checks above have run; without a second group, the group comparison
    // could not have failed in a telling way.
    if (group == before.st_gid)
        GTEST_SKIP() << "mode checked; this user has no second group to check the group with";
}

TEST_F(IniFileTest, FileOfAnotherUserIsNotWritten) {
    WriteFile("[App Setup]\nport=1\n");
    const uid_t nobody = 65534;
    // The change of owner doubles as the test for the right to make it. User 65534 is ruled out
    // first, because the file would then still be its own.
    if (::geteuid() == nobody || ::chown(m_strPath.c_str(), nobody, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    // Writable for everyone, so only its owner stops the write.
    ASSERT_EQ(::chmod(m_strPath.c_str(), 0666), 0);
    EXPECT_FALSE(m_Ini.WriteValue("App Setup", "port", "2"));
    EXPECT_EQ(m_Ini.LastError(), "setup.ini belongs to another user.");
    struct stat st {};
    ASSERT_EQ(::stat(m_strPath.c_str(), &st), 0);
    // A replacement written by root would belong to root, so the unchanged owner also shows that
    // the file was not swapped.
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(FileContent(), "[App Setup]\nport=1\n");
}
#else
// Windows keeps a file's access list and attributes through the replacement.
TEST_F(IniFileTest, ReplacedFileKeepsItsAttributes) {
    WriteFile("[App Setup]\nport=1\n");
    const std::wstring path = fs::path(m_strPath).wstring();
    // A newly created file is not hidden by default, so the attribute can still be there
    // afterwards only if the write preserved it.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(m_Ini.WriteValue("App Setup", "port", "2")) << m_Ini.LastError();
    EXPECT_TRUE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(FileContent(), "[App Setup]\nport=2\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator()), 1);
}
#endif

TEST_F(IniFileTest, ChangesAreSeenAtTheNextRead) {
    WriteFile("[App Setup]\nautorun=1\n");
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "autorun"), "1");
    // Another holder of the same file writes a value of the same length.
    CIniFile other;
    other.SetPath(m_strPath);
    ASSERT_TRUE(other.WriteValue("App Setup", "autorun", "0"));
    // The size is the same, and both writes may fall within one tick of the file's clock, so
    // comparing size and time alone could miss the change.
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "autorun"), "0");
    // Another program rewrites the file.
    WriteFile("[App Setup]\nautorun=yes\n");
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "autorun"), "yes");
    fs::remove(m_strPath);
    // A file that has gone must not be answered from what was last read of it.
    EXPECT_EQ(m_Ini.ReadValue("App Setup", "autorun"), "");
}

// Within a read scope (the settings for one batch of reports) the file is looked at once;
// another program's change shows in the next scope, this program's own writes at once.
TEST_F(IniFileTest, AReadScopeLooksAtTheFileOnce) {
    const auto autorun = [this] { return m_Ini.ReadValue("App Setup", "autorun"); };
    WriteFile("[App Setup]\nautorun=1\n");
    {
        // The scope lasts as long as the object, so it needs a name; an unnamed temporary would
        // end on the same line.
        const CIniFile::ReadScope scope;
        EXPECT_EQ(autorun(), "1");
        WriteFile("[App Setup]\nautorun=yes\n");
        EXPECT_EQ(autorun(), "1");
        {
            // An inner scope does not look at the file again, and its end does not end the outer
            // one: the read after it still gives the old value.
            const CIniFile::ReadScope inner;
            EXPECT_EQ(autorun(), "1");
        }
        EXPECT_EQ(autorun(), "1");
        CIniFile other;
        other.SetPath(m_strPath);
        ASSERT_TRUE(other.WriteValue("App Setup", "autorun", "0"));
        // The write came through a different CIniFile object, yet this one sees it inside the open
        // scope, so a program's own writes reach its other readers of that file.
        EXPECT_EQ(autorun(), "0");
    }
    WriteFile("[App Setup]\nautorun=later\n");
    {
        const CIniFile::ReadScope next;
        EXPECT_EQ(autorun(), "later");
    }
    // With no scope open, each read notices the file's current content again.
    WriteFile("[App Setup]\nautorun=outside\n");
    EXPECT_EQ(autorun(), "outside");
}

TEST(IniFilePath, CurrentDirectoryRule) {
    // The settings file is looked for in the directory the process is currently in, not beside the
    // program, so starting it from elsewhere selects another file.
    EXPECT_EQ(CurrentDirectorySettingsPath(), (fs::current_path() / "setup.ini").string());
}

} // namespace
