// The realm file reader: one fixture file per edge case, each naming its exact
// answer in an "expect:" comment; the lines form for DefineRealmXML; creation
// of a missing file.
#include "server/Corvesta_realmfile.h"

#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Fixtures are read from the source tree rather than the build tree. EveryFixtureGivesItsAnswer
// loads every file found in this folder, so a file added here is tested with no code change.
const fs::path kFixtures = fs::path(CORVESTA_SOURCE_DIR) / "tests/server/fixtures/realms";

using testenv::ReadFile;
using testenv::ReplaceEvery;

// Only the name is set; every other field keeps whatever clsUploadRealm's constructor gives. Tests
// seed lists with these so that survivors can be recognised by name afterwards.
clsUploadRealm Realm(const std::string& name) {
    clsUploadRealm realm;
    realm.m_strName = name;
    return realm;
}

// Names come back in list order, so comparing against a vector checks both which realms are
// present and where each sits, for example that the default realm is last.
std::vector<std::string> Names(const RealmVector& realms) {
    std::vector<std::string> names;
    for (const auto& realm : realms)
        names.push_back(realm.m_strName);
    return names;
}

// Only start, end and the range flag are compared. Because std::equal is given both end iterators,
// lists of different lengths compare unequal, so an extra or missing entry fails the check.
bool SameIPs(const IPVector& list, const std::vector<stcIPs>& expected) {
    return std::equal(list.begin(), list.end(), expected.begin(), expected.end(),
                      [](const stcIPs& a, const stcIPs& b) {
                          return a.uStart == b.uStart && a.uEnd == b.uEnd && a.bRange == b.bRange;
                      });
}

// An application folder of its own, with its plug-in folder, and a data
// folder that fixtures name as @DIR@ (a file "file.txt" waits in it).
class RealmFileTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so m_app already exists and has a path when
    // m_appEnv points the application-folder variable at it.
    RealmFileTest() : m_appEnv("CORVESTA_APP_FOLDER", m_app.str()) {}

    void SetUp() override {
        // Platform state is fixed before any path is converted below, so the Windows form of the
        // data folder does not depend on the machine running the test.
        os::SetDriveMap("");
        os::SetHostVersion(57);
        fs::create_directory(Plugins());
        fs::create_directory(Data());
        std::ofstream(Data() / "file.txt") << "x";
        // This is computed once, after the data folder exists. Install substitutes it for @WINDIR@
        // in expected answers, such as the Windows upload path checked in FullFileSetsEveryField.
        os::WindowsPathFromNative(Data().string(), m_windowsData);
    }

    fs::path Plugins() const { return m_app.path() / "Extensions"; }
    fs::path Data() const { return m_app.path() / "data"; }
    fs::path RealmFile() const { return Plugins() / kRealmFileName; }

    // Installs a fixture as the realm file; answers its expected answer.
    std::string Install(const std::string& name) {
        const std::string text = ReadFile(kFixtures / name);
        std::smatch match;
        // The lazy capture stops at the first "-->", and the optional single spaces on each side
        // are dropped. For example, "<!-- expect: -->" gives "", which stands for a successful
        // load.
        const std::regex expect("<!-- expect: ?(.*?) ?-->");
        // The failure is recorded but the function goes on. An unmatched match[1] gives an empty
        // string, so that fixture is then expected to load cleanly.
        if (!std::regex_search(text, match, expect)) ADD_FAILURE() << name << " names no answer";
        // The file is written in binary so its bytes, line endings included, reach the reader
        // exactly as stored in the fixture. The only change is that @DIR@ becomes the native data
        // path.
        std::ofstream(RealmFile(), std::ios::binary)
            << ReplaceEvery(text, "@DIR@", Data().string());
        return ReplaceEvery(match[1].str(), "@WINDIR@", m_windowsData);
    }

    // Lines of text as the DefineRealmXML worker hands them over.
    static StringList Lines(const std::string& text) {
        StringList lines;
        // The text is split at '\n' with the newline removed, and a final piece without a newline
        // is still kept. So "a\nb" gives {"a", "b"}, and the error line numbers count these
        // entries from 1.
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    testenv::TempDir m_app;
    testenv::ScopedEnv m_appEnv;
    std::string m_windowsData;
    // This starts out null. The load functions take it by reference, and
    // MissingFileIsCreatedPrivateAndRead checks that the first load's parser object is kept for
    // the next load.
    std::unique_ptr<XMLParser> m_parser;
};

// Every fixture's answer, and a failed load leaves the list as it was.
TEST_F(RealmFileTest, EveryFixtureGivesItsAnswer) {
    std::vector<fs::path> fixtures;
    for (const auto& entry : fs::directory_iterator(kFixtures))
        fixtures.push_back(entry.path());
    // directory_iterator order is unspecified, so sorting gives the same run order and trace
    // output on every file system.
    std::sort(fixtures.begin(), fixtures.end());
    // A floor on the count stops an empty or wrongly located fixture folder from passing with no
    // checks at all.
    ASSERT_GE(fixtures.size(), 20u);
    for (const fs::path& fixture : fixtures) {
        SCOPED_TRACE(fixture.filename().string());
        const std::string expected = Install(fixture.filename().string());
        // The default realm carries a marker database so that an untouched list can be told apart
        // from one rebuilt by the file.
        clsUploadRealm fallback = Realm("default");
        fallback.m_strDatabase = "Before";
        RealmVector realms = {Realm("before"), fallback};
        EXPECT_EQ(LoadRealmFile(m_parser, realms), expected);
        // An empty answer means the file was read. The file's realms then replace the seeded ones,
        // and a realm named "default" still ends the list.
        if (expected.empty()) {
            ASSERT_FALSE(realms.empty());
            EXPECT_EQ(realms.back().m_strName, "default");
            EXPECT_NE(realms.front().m_strName, "before"); // the file replaces the list
        } else {
            // On any error, both seeded realms must survive in order with the marker intact: a
            // failed load changes nothing.
            EXPECT_EQ(Names(realms), (std::vector<std::string>{"before", "default"}));
            EXPECT_EQ(realms.back().m_strDatabase, "Before");
        }
    }
}

TEST_F(RealmFileTest, FullFileSetsEveryField) {
    ASSERT_EQ(Install("full.xml"), "");
    RealmVector realms;
    ASSERT_EQ(LoadRealmFile(m_parser, realms), "");
    // The file's realms keep file order and the default realm is placed after them.
    ASSERT_EQ(Names(realms), (std::vector<std::string>{"Photos", "Bare", "default"}));

    const clsUploadRealm& fallback = realms[2];
    EXPECT_EQ(fallback.m_xfsPath.GetName(), "uploads");
    EXPECT_EQ(fallback.m_strResultURL, "http://example.com/thanks.html");
    EXPECT_EQ(fallback.m_strDatabase, "Main");
    EXPECT_EQ(fallback.m_strScript, "Upload");
    EXPECT_EQ(fallback.m_strSysAdmin, "admin@example.com");
    EXPECT_EQ(fallback.m_strPassword, "");
    // Shifting 4 left by 30 gives 4294967296, which is more than 32 bits can hold, so this checks
    // that the size is kept in 64 bits.
    EXPECT_EQ(fallback.m_iMaxFileSize, int64_t{4} << 30);
    EXPECT_EQ(fallback.m_iMaxFileCount, 10);
    EXPECT_TRUE(
        SameIPs(fallback.m_vecAllowIPs, {{0xC0A80105, 0, false}, {0x0A000001, 0x0A0000FF, true}}));
    EXPECT_TRUE(SameIPs(fallback.m_vecDenyIPs, {AllAddresses()}));
    EXPECT_EQ(fallback.m_cWhenFileExists, kMakeUnique);

    const clsUploadRealm& photos = realms[0];
    XFileSpec path = photos.m_xfsPath;
    EXPECT_EQ(path.GetPath(kPathWindows, true), m_windowsData + "\\uploads\\photos\\new");
    // The reader creates the realm's folder chain inside the data folder as a side effect of
    // loading.
    EXPECT_TRUE(fs::is_directory(Data() / "uploads/photos/new")); // made while reading
    EXPECT_EQ(photos.m_strResultURL, "");
    EXPECT_EQ(photos.m_strDatabase, "Pictures");
    EXPECT_EQ(photos.m_strScript, "Store Photo");
    EXPECT_EQ(photos.m_strSysAdmin, "photos@example.com");
    EXPECT_EQ(photos.m_strPassword, "s3cret");
    EXPECT_EQ(photos.m_iMaxFileSize, 2097152);
    EXPECT_EQ(photos.m_iMaxFileCount, 1);
    EXPECT_TRUE(SameIPs(photos.m_vecAllowIPs, {AllAddresses()}));
    EXPECT_TRUE(
        SameIPs(photos.m_vecDenyIPs, {{0x0A000009, 0x0A000001, true}, {0xAC100001, 0, false}}));
    EXPECT_EQ(photos.m_cWhenFileExists, kOverwrite);

    const clsUploadRealm& bare = realms[1];
    // A realm given no path has no path components at all, rather than an empty path.
    EXPECT_EQ(bare.m_xfsPath.Components(), nullptr);
    EXPECT_EQ(bare.m_iMaxFileCount, 0);
    EXPECT_EQ(bare.m_cWhenFileExists, kWhenFileExistsNotSet);

    // The list works as a snapshot straight away.
    const RealmListPtr list = RealmList::Make(realms);
    EXPECT_TRUE(list->IsIPAllowed("/photos", "8.8.8.8"));
    EXPECT_FALSE(list->IsIPAllowed("/bare", "8.8.8.8"));
    EXPECT_TRUE(list->IsIPAllowed("/bare", "10.0.0.77"));
}

TEST_F(RealmFileTest, CommentsInsideAValueKeepAllItsText) {
    Install("comment-in-value.xml");
    RealmVector realms;
    ASSERT_EQ(LoadRealmFile(m_parser, realms), "");
    EXPECT_EQ(realms[0].m_strDatabase, "Pictures");
    // The double space shows that the text on both sides of the comment is kept, spaces included.
    EXPECT_EQ(realms[0].m_strScript, "Store  Photo");
}

TEST_F(RealmFileTest, PrologIsSkippedAndLatinTextKept) {
    Install("prolog.xml");
    RealmVector realms;
    ASSERT_EQ(LoadRealmFile(m_parser, realms), "");
    ASSERT_EQ(realms.size(), 2u);
    // Values are compared as single bytes, so the test expects Latin characters to stay as one
    // byte each rather than be converted to multi-byte text.
    EXPECT_EQ(realms[0].m_strName, "\xC4rzte");
    // The literal is split because "\xE9e" would be read as a single hex escape that swallows the
    // 'e'.
    EXPECT_EQ(realms[0].m_strSysAdmin, "Jos\xE9 & Ren\xE9"
                                       "e \x80");
}

TEST_F(RealmFileTest, MissingFileIsCreatedPrivateAndRead) {
    const XMLParser* first = nullptr;
    // The first pass has no file and creates one. The second pass reads that created file and must
    // give the same single empty default realm.
    for (int pass = 0; pass < 2; ++pass) {
        RealmVector realms = {Realm("before")};
        ASSERT_EQ(LoadRealmFile(m_parser, realms), "");
        ASSERT_EQ(Names(realms), std::vector<std::string>{"default"});
        EXPECT_EQ(realms[0].m_strDatabase, "");
        EXPECT_EQ(realms[0].m_cWhenFileExists, kWhenFileExistsNotSet);
        if (pass == 0) first = m_parser.get();
    }
    EXPECT_EQ(m_parser.get(), first); // one parser, kept for later loads
    // The created file holds only an empty root element, with CRLF line endings.
    EXPECT_EQ(ReadFile(RealmFile()), "<Corvesta>\r\n</Corvesta>\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(RealmFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // it will hold passwords
}

TEST_F(RealmFileTest, FileThatCannotBeFound) {
    RealmVector realms = {Realm("before")};
    // A folder in the file's place is neither read nor replaced.
    fs::create_directory(RealmFile());
    EXPECT_EQ(LoadRealmFile(m_parser, realms), "Could not find Corvesta_Realms.xml file.");
    // No plug-in folder: nothing is created anywhere.
    fs::remove(RealmFile());
    fs::remove(Plugins());
    EXPECT_EQ(LoadRealmFile(m_parser, realms), "Could not find Corvesta_Realms.xml file.");
    // The reader does not create the plug-in folder, and both failures leave the seeded list
    // unchanged.
    EXPECT_FALSE(fs::exists(Plugins()));
    EXPECT_EQ(Names(realms), std::vector<std::string>{"before"});
}

// ---------------------------------------------------------- lines of text

TEST_F(RealmFileTest, StringsAddToTheListAndKeepTheDefaultLast) {
    // The seeded default realm is named "Default" and sits first. The load moves it to the end and
    // renames it "default", while fields the text does not give keep their values.
    clsUploadRealm fallback = Realm("Default");
    fallback.m_strDatabase = "Main";
    fallback.m_strScript = "Upload";
    fallback.m_vecAllowIPs = {{0x0A000001, 0, false}};
    RealmVector realms = {fallback, Realm("photos")};

    ASSERT_EQ(LoadRealmStrings(m_parser,
                               Lines("<Corvesta>\n"
                                     "<defaultscript>Store</defaultscript>\n"
                                     "<defaultallowip>10.0.0.2</defaultallowip>\n"
                                     "<realm name='docs'/>\n"
                                     "</Corvesta>"),
                               realms),
              "");
    ASSERT_EQ(Names(realms), (std::vector<std::string>{"photos", "docs", "default"}));
    EXPECT_EQ(realms[2].m_strDatabase, "Main"); // not given: kept
    EXPECT_EQ(realms[2].m_strScript, "Store");
    // Default IP tags append rather than replace: the one seeded entry 0x0A000001 is followed by
    // 0x0A000002 from the text.
    EXPECT_TRUE(SameIPs(realms[2].m_vecAllowIPs, {{0x0A000001, 0, false}, {0x0A000002, 0, false}}));
}

TEST_F(RealmFileTest, UpdateReplacesARealmWithAClearedOneAtTheEnd) {
    clsUploadRealm photos = Realm("Photos");
    photos.m_strDatabase = "Old";
    photos.m_strPassword = "old";
    RealmVector realms = {photos, Realm("docs"), Realm("default")};
    // The action value has spaces and mixed case, and the realm name differs in case from the
    // stored "Photos", yet the update still finds it.
    ASSERT_EQ(LoadRealmStrings(m_parser,
                               Lines("<Corvesta><realm name='photos' ACTION=' Update '>"
                                     "<database>New</database></realm></Corvesta>"),
                               realms),
              "");
    // Updating removes the old realm and appends a fresh one just before the default, which is why
    // the stored password is now empty.
    ASSERT_EQ(Names(realms), (std::vector<std::string>{"docs", "photos", "default"}));
    EXPECT_EQ(realms[1].m_strDatabase, "New");
    EXPECT_EQ(realms[1].m_strPassword, "");
}

TEST_F(RealmFileTest, FailedStringsLeaveTheListWhole) {
    // Before: a failed read lost the default realm and kept realms read
    // before the error. Now nothing of it reaches the list.
    RealmVector realms = {Realm("photos"), Realm("default")};
    realms[0].m_strDatabase = "Old";
    EXPECT_EQ(LoadRealmStrings(m_parser,
                               Lines("<Corvesta>\n"
                                     "<realm name='docs'></realm>\n"
                                     "<realm name='photos' action='update'></realm>\n"
                                     "<defaultdatabase/>\n"
                                     "</Corvesta>"),
                               realms),
              "Database is blank; Line: 4; Column: 18");
    ASSERT_EQ(Names(realms), (std::vector<std::string>{"photos", "default"}));
    EXPECT_EQ(realms[0].m_strDatabase, "Old");
}

TEST_F(RealmFileTest, EveryOnceOnlyTagRefusesASecond) {
    const struct {
        const char* tag;
        const char* value;
        const char* realmMessage;
        const char* defaultMessage;
    } cases[] = {
        {"path", "@DIR@", "Realm has multiple Path definitions.", "Duplicate Default Path"},
        {"resulturl", "", "Realm has multiple Result URL definitions.",
         "Duplicate Default Result URL"},
        {"database", "d", "Realm has multiple Database definitions.", "Duplicate Default Database"},
        {"script", "s", "Realm has multiple Script definitions.", "Duplicate Default Script"},
        {"sysadmin", "", "Realm has multiple System Administrator definitions.",
         "Duplicate Default System Administrator"},
        {"password", "", "Realm has multiple Password definitions.", "Duplicate Default Password"},
        {"maxfilesize", "1k", "Realm has multiple Max File Size definitions.",
         "Duplicate Default Max File Size"},
        {"maxfilecount", "3", "Realm has multiple Max File Count definitions.",
         "Duplicate Default Max File Count"},
        {"whenfileexists", "backup", "Realm has multiple When File Exists definitions.",
         "Duplicate Default When File Exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string value = ReplaceEvery(c.value, "@DIR@", Data().string());
        // The first element is complete. The second start tag alone ends the text, so the error
        // fires as soon as that tag is read.
        const std::string element = std::string("<") + c.tag + ">" + value + "</" + c.tag + ">";
        const std::string second = std::string("<") + c.tag + ">";
        RealmVector realms;
        // The position is that of the second start tag, which ends the line.
        EXPECT_EQ(
            LoadRealmStrings(m_parser,
                             Lines("<Corvesta><realm name='r'>" + element + "\n" + second), realms),
            std::string(c.realmMessage) + "; Line: 2; Column: " + std::to_string(second.size()));
        const std::string defaultElement =
            std::string("<default") + c.tag + ">" + value + "</default" + c.tag + ">";
        const std::string defaultSecond = std::string("<default") + c.tag + ">";
        EXPECT_EQ(LoadRealmStrings(m_parser,
                                   Lines("<Corvesta>" + defaultElement + "\n" + defaultSecond),
                                   realms),
                  std::string(c.defaultMessage) +
                      "; Line: 2; Column: " + std::to_string(defaultSecond.size()));
        // Neither failing load adds anything, not even a default realm, to the list that started
        // empty.
        EXPECT_TRUE(realms.empty());
    }
    // The IP tags repeat freely.
    RealmVector realms;
    // The default realm comes after "r", so realms[1] is the default with its two deny entries.
    ASSERT_EQ(LoadRealmStrings(
                  m_parser,
                  Lines("<Corvesta><defaultdenyip>1.1.1.1</defaultdenyip>"
                        "<defaultdenyip>1.1.1.2</defaultdenyip><realm name='r'>"
                        "<allowip>2.2.2.2</allowip><allowip>2.2.2.3</allowip></realm></Corvesta>"),
                  realms),
              "");
    EXPECT_EQ(realms[0].m_vecAllowIPs.size(), 2u);
    EXPECT_EQ(realms[1].m_vecDenyIPs.size(), 2u);
}

TEST_F(RealmFileTest, ValueForms) {
    const struct {
        const char* tag;
        const char* value;
        // The check runs only when the load succeeds; erroring cases leave it null.
        const char* answer; // of the load: "" or the error before "; Line"
        std::function<bool(const clsUploadRealm&)> check;
    } cases[] = {
        {"maxfilecount", "0", "", [](const auto& r) { return r.m_iMaxFileCount == 1; }},
        {"maxfilecount", "-3", "", [](const auto& r) { return r.m_iMaxFileCount == 1; }},
        {"maxfilecount", "many", "", [](const auto& r) { return r.m_iMaxFileCount == 1; }},
        {"maxfilecount", " 25 ", "", [](const auto& r) { return r.m_iMaxFileCount == 25; }},
        {"maxfilecount", "", "", [](const auto& r) { return r.m_iMaxFileCount == 0; }},
        {"maxfilesize", "", "", [](const auto& r) { return r.m_iMaxFileSize == 0; }},
        {"maxfilesize", "2G", "",
         [](const auto& r) { return r.m_iMaxFileSize == int64_t{2} << 30; }},
        {"maxfilesize", "abc", "", [](const auto& r) { return r.m_iMaxFileSize == 0; }},
        {"maxfilesize", "big", "",
         [](const auto& r) { return r.m_iMaxFileSize == int64_t{1} << 30; }},
        {"whenfileexists", "Make Unique", "",
         [](const auto& r) { return r.m_cWhenFileExists == kMakeUnique; }},
        {"whenfileexists", "makeunique", "",
         [](const auto& r) { return r.m_cWhenFileExists == kMakeUnique; }},
        {"whenfileexists", "BackUp", "",
         [](const auto& r) { return r.m_cWhenFileExists == kBackup; }},
        {"whenfileexists", "overwrite", "",
         [](const auto& r) { return r.m_cWhenFileExists == kOverwrite; }},
        {"whenfileexists", "never", "", [](const auto& r) { return r.m_cWhenFileExists == 255; }},
        {"whenfileexists", "", "", [](const auto& r) { return r.m_cWhenFileExists == 255; }},
        {"allowip", "ALL", "",
         [](const auto& r) { return SameIPs(r.m_vecAllowIPs, {AllAddresses()}); }},
        {"allowip", " all- ", "",
         [](const auto& r) { return SameIPs(r.m_vecAllowIPs, {AllAddresses()}); }},
        {"allowip", "10.0.0.1-", "",
         [](const auto& r) {
             return SameIPs(r.m_vecAllowIPs, {{0x0A000001, 0, false}});
         }},
        {"allowip", "10.0.0.9 - 10.0.0.1", "",
         [](const auto& r) {
             return SameIPs(r.m_vecAllowIPs, {{0x0A000009, 0x0A000001, true}});
         }},
        {"allowip", "", "", [](const auto& r) { return r.m_vecAllowIPs.empty(); }},
        {"denyip", "300.1.1.1", "",
         [](const auto& r) {
             // The test expects the out-of-range octet 300 to land as 0xFF in the top byte rather
             // than being refused.
             return SameIPs(r.m_vecDenyIPs, {{0xFF010101, 0, false}});
         }},
        {"allowip", "-10.0.0.1", "IP Address is invalid", nullptr},
        {"allowip", "-", "IP Address is invalid", nullptr},
        {"allowip", "everyone", "IP Address is invalid", nullptr},
        {"denyip", "10.0.0.1--", "An IP Address in the Range is invalid", nullptr},
        {"denyip", "10.0.0.1-0.0.0.5", "An IP Address in the Range is invalid", nullptr},
        {"resulturl", "", "", [](const auto& r) { return r.m_strResultURL.empty(); }},
        {"password", "  p w  ", "", [](const auto& r) { return r.m_strPassword == "p w"; }},
        {"database", " \t ", "Database is blank", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + c.value);
        RealmVector realms;
        // The next tag after the value is read normally.
        const std::string answer = LoadRealmStrings(
            m_parser,
            Lines(std::string("<Corvesta><realm name='r'><") + c.tag + ">" + c.value + "</" +
                  c.tag + "><sysadmin>next</sysadmin></realm></Corvesta>"),
            realms);
        // An empty answer string marks a case expected to succeed.
        if (!*c.answer) {
            ASSERT_EQ(answer, "");
            EXPECT_TRUE(c.check(realms[0]));
            EXPECT_EQ(realms[0].m_strSysAdmin, "next");
        } else {
            // Only the message before "; Line: " is compared, since each case's position depends
            // on the length of its value.
            EXPECT_EQ(answer.substr(0, answer.find("; Line: ")), c.answer);
        }
    }
}

} // namespace
