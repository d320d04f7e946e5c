// The realm file writer: golden files (the file on disk and a realm list in,
// the exact bytes out), load(save(list)) == list, refused files and failed
// writes that leave the old file byte for byte.
#include "server/Corvesta_realmwriter.h"

#include "core/Plugin_common.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "platform/os/HostFacts.h"
#include "server/Corvesta_realmfile.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(CORVESTA_SOURCE_DIR) / "tests/server/fixtures/writer";

using testenv::ReadFile;
using testenv::ReplaceEvery;

std::string IPs(const IPVector& list) {
    std::string out;
    for (const stcIPs& ip : list)
        out +=
            std::to_string(ip.uStart) + "-" + std::to_string(ip.uEnd) + (ip.bRange ? "r " : "s ");
    return out;
}

// Every field the file stores, names compared without regard to case (the
// file keeps the form its element was written in).
void ExpectSameRealm(const clsUploadRealm& saved, const clsUploadRealm& loaded) {
    SCOPED_TRACE(saved.m_strName);
    EXPECT_EQ(AnsiUpperCase(loaded.m_strName), AnsiUpperCase(saved.m_strName));
    XFileSpec a = saved.m_xfsPath, b = loaded.m_xfsPath;
    EXPECT_EQ(b.GetPath(kPathWindows, true), a.GetPath(kPathWindows, true));
    EXPECT_EQ(loaded.m_strResultURL, saved.m_strResultURL);
    EXPECT_EQ(loaded.m_strDatabase, saved.m_strDatabase);
    EXPECT_EQ(loaded.m_strScript, saved.m_strScript);
    EXPECT_EQ(loaded.m_strSysAdmin, saved.m_strSysAdmin);
    EXPECT_EQ(loaded.m_strPassword, saved.m_strPassword);
    EXPECT_EQ(loaded.m_iMaxFileSize, saved.m_iMaxFileSize);
    EXPECT_EQ(loaded.m_iMaxFileCount, saved.m_iMaxFileCount);
    EXPECT_EQ(IPs(loaded.m_vecAllowIPs), IPs(saved.m_vecAllowIPs));
    EXPECT_EQ(IPs(loaded.m_vecDenyIPs), IPs(saved.m_vecDenyIPs));
    EXPECT_EQ(loaded.m_cWhenFileExists, saved.m_cWhenFileExists);
}

// The realms that a load gives back; a list without a default realm gets one
// from the file's default tags, which is not compared.
void ExpectSameList(const RealmVector& saved, const RealmVector& loaded) {
    const bool hasDefault = FindRealmIndex(saved, "default") >= 0;
    ASSERT_EQ(loaded.size(), saved.size() + (hasDefault ? 0 : 1));
    for (size_t i = 0; i < saved.size(); ++i)
        ExpectSameRealm(saved[i], loaded[i]);
}

// An application folder of its own with its plug-in folder; fixtures name a
// data folder under it as @DIR@ (Windows form).
class RealmWriterTest : public ::testing::Test {
protected:
    RealmWriterTest() : m_appEnv("CORVESTA_APP_FOLDER", m_app.str()) {}

    void SetUp() override {
        os::SetDriveMap("");
        os::SetHostVersion(57);
        fs::create_directory(Plugins());
        fs::create_directory(m_app.path() / "data");
        os::WindowsPathFromNative((m_app.path() / "data").string(), m_dir);
    }
    void TearDown() override { os::sys::Reset(); }

    fs::path Plugins() const { return m_app.path() / "Extensions"; }
    fs::path RealmFile() const { return Plugins() / kRealmFileName; }
    std::string FileBytes() const { return ReadFile(RealmFile()); }
    std::string Fixture(const std::string& name) const {
        return ReplaceEvery(ReadFile(kFixtures / name), "@DIR@", m_dir);
    }
    void Install(const std::string& bytes) const {
        std::ofstream(RealmFile(), std::ios::binary) << bytes;
    }

    // A realm list from realm XML, as DefineRealmXML reads it into an empty list.
    RealmVector ListFrom(const std::string& xml) {
        StringList lines;
        std::istringstream in(xml);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        RealmVector realms;
        EXPECT_EQ(LoadRealmStrings(m_parser, lines, realms), "");
        return realms;
    }

    RealmVector Load() {
        RealmVector realms;
        EXPECT_EQ(LoadRealmFile(m_parser, realms), "");
        return realms;
    }

    clsUploadRealm& Named(RealmVector& realms, const std::string& name) {
        return realms[static_cast<size_t>(FindRealmIndex(realms, name))];
    }

    testenv::TempDir m_app;
    testenv::ScopedEnv m_appEnv;
    std::string m_dir;
    std::unique_ptr<XMLParser> m_parser;
};

// Each case: <name>.in.xml is the file on disk, <name>.list.xml the realms to
// save (changed by the case's edit), <name>.out.xml the exact bytes expected.
// The saved file then loads back into the same list.
TEST_F(RealmWriterTest, GoldenFiles) {
    struct Case {
        const char* name;
        std::function<void(RealmVector&)> edit;
    };
    const Case cases[] = {
        // The first save after a load created the empty file: defaults in
        // their order, then every realm.
        {"first-save", nullptr},
        // Comments, order and attributes kept, blank lines and a comment inside
        // a value or after the root not; a realm the dialog renamed keeps its
        // element; deleted and nameless realms dropped; a new realm appended;
        // a character the file's encoding lacks kept as a reference; the
        // document type declaration is not written back.
        {"keeps-layout", [this](RealmVector& r) { Named(r, "uploads").m_strOldName = "sales2"; }},
        // Missing tags added in their order, emptied ones left out, repeated
        // IP tags replaced by the whole list where the first stood.
        {"fills-tags", nullptr},
        // No default realm: every default tag as the file has it.
        {"no-default",
         [this](RealmVector& r) { r.erase(r.begin() + FindRealmIndex(r, "default")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        Install(Fixture(name + ".in.xml"));
        RealmVector realms = ListFrom(Fixture(name + ".list.xml"));
        if (c.edit) c.edit(realms);

        ASSERT_EQ(SaveRealmFile(m_parser, realms), "");
        const std::string expected = Fixture(name + ".out.xml");
        EXPECT_EQ(FileBytes(), expected);
        if (FileBytes() != expected) {
            const fs::path actual =
                fs::path(CORVESTA_BINARY_DIR) / "tests" / (name + ".actual.xml");
            std::ofstream(actual, std::ios::binary) << FileBytes();
            ADD_FAILURE() << "written to " << actual;
        }
        ExpectSameList(realms, Load());
    }
}

// load(save(list)) is the list, with markup characters, quotes, line ends,
// every kind of Windows-1252 byte and a long text in names and values; a second save writes
// the same bytes; the file ends up readable by its owner alone.
TEST_F(RealmWriterTest, LoadOfSaveIsTheList) {
    Install("<Corvesta>\r\n</Corvesta>\r\n");
    fs::permissions(RealmFile(), fs::perms(0644));
    fs::create_directory(m_app.path() / "data" / "dossier \xC3\xA9t\xC3\xA9");
    XFileSpec folder;
    ASSERT_TRUE(folder.SetPath(m_dir + "\\dossier \xE9t\xE9"));

    RealmVector realms(3);
    clsUploadRealm& odd = realms[0];
    odd.m_strName = "Q&A <\"it's\">";
    odd.m_xfsPath = folder;
    odd.m_strResultURL = "http://example.com/done?a=1&b=<2>&c=\"3\"&pad=" + std::string(3000, 'x');
    odd.m_strDatabase = "Caf\xE9 \x80\x81\x8D\x9D\xFF";
    odd.m_strScript = "first line\r\nsecond\tline";
    odd.m_strSysAdmin = "]]> & <!-- not a comment -->";
    odd.m_strPassword = "p'a\"s&s<w>o'r\"d";
    odd.m_iMaxFileSize = 1536;
    odd.m_iMaxFileCount = 3;
    odd.m_vecAllowIPs = {{0x0A000001, 0, false}, {0x0A000009, 0x0A000001, true}};
    odd.m_vecDenyIPs = {AllAddresses()};
    odd.m_cWhenFileExists = kOverwrite;
    realms[1].m_strName = "bare";
    realms[2].m_strName = "default";
    realms[2].m_xfsPath = folder;
    realms[2].m_iMaxFileSize = int64_t{4} << 30;
    realms[2].m_vecDenyIPs = {AllAddresses(), {0x7F000001, 0, false}};
    realms[2].m_cWhenFileExists = kMakeUnique;

    ASSERT_EQ(SaveRealmFile(m_parser, realms), "");
    const std::string first = FileBytes();
    ExpectSameList(realms, Load());
    ASSERT_EQ(SaveRealmFile(m_parser, realms), "");
    EXPECT_EQ(FileBytes(), first);

    struct stat st {};
    ASSERT_EQ(::stat(RealmFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Renames in the dialog that hand a realm the name another realm left: each
// element goes to the realm the file knows by that name, so the file never
// holds one realm twice and loads back to the list.
TEST_F(RealmWriterTest, RenameIntoAFreedName) {
    struct Case {
        const char* name;
        std::function<void(RealmVector&)> edit;
    };
    const auto rename = [this](RealmVector& r, const char* from, const char* to) {
        clsUploadRealm& realm = Named(r, from);
        realm.m_strOldName = from;
        realm.m_strName = to;
    };
    const Case cases[] = {
        {"a to c, then b to a",
         [&](RealmVector& r) {
             rename(r, "a", "c");
             rename(r, "b", "a");
         }},
        {"a deleted, b to a",
         [&](RealmVector& r) {
             r.erase(r.begin() + FindRealmIndex(r, "a"));
             rename(r, "b", "a");
         }},
        {"a and b swapped",
         [&](RealmVector& r) {
             rename(r, "a", "x");
             rename(r, "b", "a");
             Named(r, "x").m_strName = "b";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install("<Corvesta>\r\n</Corvesta>\r\n");
        RealmVector realms =
            ListFrom("<Corvesta><realm name=\"a\"><script>for a</script></realm>"
                     "<realm name=\"b\"><script>for b</script></realm></Corvesta>");
        ASSERT_EQ(SaveRealmFile(m_parser, realms), "");
        realms = Load();
        c.edit(realms);
        ASSERT_EQ(SaveRealmFile(m_parser, realms), "");
        RealmVector loaded;
        ASSERT_EQ(LoadRealmFile(m_parser, loaded), "") << FileBytes();
        ASSERT_EQ(loaded.size(), realms.size());
        for (const clsUploadRealm& realm : realms) {
            const int64_t at = FindRealmIndex(loaded, realm.m_strName);
            ASSERT_GE(at, 0) << realm.m_strName;
            ExpectSameRealm(realm, loaded[static_cast<size_t>(at)]);
        }
    }
}

// A file the save cannot use, or a list it cannot write, is answered with the
// reason, and the file stays as it was.
TEST_F(RealmWriterTest, RefusedSaveLeavesFileAsItWas) {
    struct Case {
        const char* file;
        const char* answer;
        std::function<void(RealmVector&)> edit = nullptr;
    };
    const Case cases[] = {
        {"<Corvesta>\n<realm name=\"a\"></Corvesta>\n",
         "Close Tag does not match Start Tag; Line: 2; Column: 27"},
        {"<corvesta>\n</corvesta>\n", "<Corvesta> root tag not found in XML. (Is it spelled "
                                      "correctly and have the correct case?)"},
        {"<Corvesta>\n<realm name=\"a\">\n<Path>x</Path>\n</realm>\n</Corvesta>\n",
         "Unexpected/Unknown tag; Line: 3; Column: 6"},
        {"<Corvesta>\n<defaultmaxfilesize><b/></defaultmaxfilesize>\n</Corvesta>\n",
         "Unexpected tag; Line: 2; Column: 24"},
        {"<Corvesta>\n<realm name=\"a\"><denyip>1.2.3.4<b/></denyip></realm>\n</Corvesta>\n",
         "Unexpected Tag; Line: 2; Column: 35"},
        {"<Corvesta>\n<unknown></unknown>\n</Corvesta>\n",
         "Unexpected/Unknown tag; Line: 2; Column: 19"},
        // Only the root element at document level can be written back whole.
        {"<Outer>\n<Corvesta>\n</Corvesta>\n</Outer>\n",
         "Could not save the Realm File: <Corvesta> is not its root element."},
        {"<Corvesta>\n</Corvesta>\n",
         "Could not save the Realm File: a value holds a control character that XML cannot carry.",
         [](RealmVector& r) { r[0].m_strPassword = "bell\x07"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Install(c.file);
        RealmVector realms(2);
        realms[0].m_strName = "a";
        realms[1].m_strName = "default";
        if (c.edit) c.edit(realms);
        EXPECT_EQ(SaveRealmFile(m_parser, realms), c.answer);
        EXPECT_EQ(FileBytes(), c.file);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Plugins()), fs::directory_iterator()), 1);

    fs::remove(RealmFile());
    EXPECT_EQ(SaveRealmFile(m_parser, RealmVector(1)), "Could not find Corvesta_Realms.xml file.");
    EXPECT_FALSE(fs::exists(RealmFile()));
}

// Any step of the save that fails leaves the old file byte for byte and no
// temporary file behind, and the answer names the failing call and its file.
TEST_F(RealmWriterTest, FailedWriteLeavesOldFile) {
    using os::sys::Call;
    const std::string old = "<?xml version=\"1.0\"?>\n<Corvesta>\n  <!-- old -->\n</Corvesta>\n";
    RealmVector realms(1);
    realms[0].m_strName = "new";
    XFileSpec file;
    ASSERT_TRUE(file.SetPath(m_dir));
    file.RemoveLast();
    file.Append("Extensions");
    file.Append(kRealmFileName);
    const std::string temp = "\"" + Plugins().string() + "/.Corvesta_Realms.xml.";
    const std::string reason = ": " + os::FsErrorText(ENOSPC);

    struct Case {
        Call call;
        int nth;
        std::string start; // the answer begins so (the temporary name is random)
        std::string end;   // and ends so
    };
    const Case cases[] = {
        {Call::Open, 1, "Could not open the Realm File.", ""},
        {Call::Open, 2, "Could not create a temporary file to save the Realm File: open " + temp,
         reason},
        {Call::Write, 1, "Could not write the Realm File: write " + temp, reason},
        {Call::Fsync, 1, "Could not write the Realm File: fsync " + temp, reason},
        {Call::Rename, 1, "Could not replace the Realm File: rename " + temp,
         ".tmp\" to \"" + RealmFile().string() + "\"" + reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(os::sys::CallName(c.call)) + " #" + std::to_string(c.nth));
        Install(old);
        if (!m_parser) m_parser = std::make_unique<XMLParser>();
        RealmFileWriter writer(*m_parser, realms);
        os::sys::Fail(c.call, ENOSPC, c.nth);
        const std::string answer = writer.Save(file);
        os::sys::Reset();
        EXPECT_EQ(answer.rfind(c.start, 0), 0u) << answer;
        EXPECT_TRUE(answer.size() >= c.end.size() &&
                    answer.compare(answer.size() - c.end.size(), c.end.size(), c.end) == 0)
            << answer;
        EXPECT_EQ(FileBytes(), old);
        EXPECT_EQ(std::distance(fs::directory_iterator(Plugins()), fs::directory_iterator()), 1);
    }
    // Without the fault the same save goes through.
    EXPECT_EQ(SaveRealmFile(m_parser, realms), "");
    EXPECT_NE(FileBytes().find("\t<realm name=\"new\">\r\n\t</realm>\r\n"), std::string::npos);
}

} // namespace
