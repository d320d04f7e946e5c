// The realm dialog under the headless driver, over a working list of its own
// (the editor interface stands in for the configuration dialog).
#include "ui/Plugin_realmdlg.h"

#include "UiTestSupport.h"
#include "core/PathModel.h"
#include "platform/os/Codepage.h"
#include "platform/os/DriveMap.h"
#include "platform/ui/Controls.h"
#include "tests/support/TestEnv.h"
#include "ui/MessageDialog.h"
#include "ui/Plugin_folderdlg.h"
#include "ui/Plugin_ipdlg.h"

#include <filesystem>
#include <map>

namespace {

// Lets the dialog work on a plain vector; changes counts each call the dialog makes, and the tests
// expect one per stored realm.
struct Editor : clsRealmListEditor {
    RealmVector& WorkingRealms() override { return realms; }
    void MarkRealmsChanged() override { ++changes; }
    RealmVector realms;
    int changes = 0;
};

// Only the name is set; every other field keeps its default.
clsUploadRealm Realm(const std::string& name) {
    clsUploadRealm r;
    r.m_strName = name;
    return r;
}

// What the window hands the dialog for text typed in UTF-8: Windows-1252, a
// character outside it as "?".
std::string AsTyped(const std::string& utf8) {
    std::string text;
    os::Utf8ToCp1252(utf8, text);
    return text;
}

// Expected message for a name with characters outside Windows-1252; the caller passes the name
// after conversion, each lost character already "?".
std::string Lost(const std::string& name) {
    return "The Realm Name \"" + name +
           "\" holds characters that a realm name cannot store (only those of Windows-1252). "
           "Please choose another name.";
}

// Each test starts with realms default, photos and Scans at indices 0, 1 and 2, so an added realm
// lands at index 3.
class RealmDialogTest : public HeadlessUiTest {
protected:
    void SetUp() override {
        HeadlessUiTest::SetUp();
        // The edit test browses to this folder, so it must exist on the mapped drive.
        std::filesystem::create_directories(drive.path() / "uploads" / "chosen");
        os::SetDriveMap("C=" + drive.str());
        SetFolderDialog(ChooseFolderDialog);
        editor.realms = {Realm("default"), Realm("photos"), Realm("Scans")};
    }
    // Undoes SetUp's hooks before the base class removes the backend.
    void TearDown() override {
        SetFolderDialog(nullptr);
        os::ReloadDriveMap();
        HeadlessUiTest::TearDown();
    }
    testenv::TempDir drive;
    Editor editor;
};

// Names are typed as a person types them, in UTF-8.
TEST_F(RealmDialogTest, RefusedNamesKeepTheDialogOpenAndStoreNothing) {
    struct Case {
        std::string editing; // empty: Add
        std::string typed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "   ", "You must fil in the Realm Name field."},
        {"", " DeFault ",
         "You cannot create a realm with the name \"default\". Please choose another name."},
        {"", "PHOTOS", "There is already a Realm named \"PHOTOS\". Please choose another name."},
        {"photos", "", "You must fill in the Realm Name field."},
        {"photos", "scans", "There is alread a Realm named \"scans\". Please choose another name."},
        {"", "ЖЖ-Ж", Lost("?\?-?")},
        {"photos", " Фото ", Lost("????")},
        // The lost characters are told of before the name is looked up.
        {"", "aЖb", Lost("a?b")},
        {"photos", "AЖB", Lost("A?B")},
    };
    // Added so "aЖb" and "AЖB", converted, would also clash with a name; the lost-character
    // message is still expected.
    editor.realms.push_back(Realm("a?b"));
    for (const Case& c : cases) {
        // A fresh driver per case, so messages from earlier cases don't mix in.
        ui::HeadlessDriver d;
        ui::SetBackend(&d);
        const RealmVector before = editor.realms;
        bool stayedOpen = false;
        // The callback is queued after OK, so it runs only if OK left the dialog open.
        d.TypeUtf8(kRealmDlgName, c.typed).Click(kRealmDlgOK).Do([&](ui::Form&) {
            stayedOpen = true;
        });
        EXPECT_EQ(ShowRealmDialog(&editor, c.editing), "") << c.typed;
        EXPECT_TRUE(stayedOpen) << c.typed;
        EXPECT_EQ(d.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(editor.changes, 0);
        ASSERT_EQ(editor.realms.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(editor.realms[i].m_strName, before[i].m_strName);
    }
}

// A typed "?" is a character like any other, and a name that is not changed
// is never refused, whatever was typed into it.
TEST_F(RealmDialogTest, ANameWithAQuestionMarkIsStoredAndAnUnchangedNameIsNeverRefused) {
    // Lands at index 3, so an added realm goes to index 4.
    editor.realms.push_back(Realm("a?b"));
    struct Case {
        std::string editing; // empty: Add
        std::string typed;   // into the name; empty: left as shown
        std::string stored;  // the name answered and stored
        size_t index;        // of the stored realm
    };
    // "AЖB" converts to "A?B", which matches "a?b" in any case, so it counts as the same name and
    // is stored without the lost-character message.
    const std::vector<Case> cases = {
        {"", "what?", "what?", 4},
        {"a?b", "", "a?b", 3},
        {"A?B", "AЖB", "A?B", 3},
        {"scans", "scans?", "scans?", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editing + " / " + c.typed);
        ui::HeadlessDriver d;
        ui::SetBackend(&d);
        if (!c.typed.empty()) d.TypeUtf8(kRealmDlgName, c.typed);
        // A result URL typed each time shows the realm itself was overwritten, not only its name.
        d.TypeUtf8(kRealmDlgResultURL, "http://example.test/" + c.stored).Click(kRealmDlgOK);
        EXPECT_EQ(ShowRealmDialog(&editor, c.editing), c.stored);
        EXPECT_TRUE(d.messages.empty());
        ASSERT_LT(c.index, editor.realms.size());
        EXPECT_EQ(editor.realms[c.index].m_strName, c.stored);
        EXPECT_EQ(editor.realms[c.index].m_strResultURL, "http://example.test/" + c.stored);
    }
    // One change per case, as each one stores a realm.
    EXPECT_EQ(editor.changes, 4);
}

TEST_F(RealmDialogTest, ANameWithLettersOfWindows1252IsStoredAsTyped) {
    const std::string renee = AsTyped("Renée");
    // Split so the escape ends at E9; "\xE9e" would read as one longer hex escape.
    ASSERT_EQ(renee, std::string("Ren\xE9") + "e");
    struct Case {
        std::string editing; // empty: Add
        size_t index;        // of the stored realm
    };
    for (const Case& c : {Case{"", 3}, Case{"photos", 1}}) {
        ui::HeadlessDriver d;
        ui::SetBackend(&d);
        // Type, unlike TypeUtf8, passes the bytes already converted, as the window would.
        d.Type(kRealmDlgName, renee).Click(kRealmDlgOK);
        EXPECT_EQ(ShowRealmDialog(&editor, c.editing), renee) << c.editing;
        EXPECT_TRUE(d.messages.empty()) << c.editing;
        ASSERT_LT(c.index, editor.realms.size());
        EXPECT_EQ(editor.realms[c.index].m_strName, renee) << c.editing;
        // Drops the added realm so the next case sees the original three.
        editor.realms.resize(3);
    }
    EXPECT_EQ(editor.changes, 2);
}

// The realm is found by name in any case, and the stored name is trimmed; the old name keeps the
// name before the first rename.
TEST_F(RealmDialogTest, RenamingInAnotherCaseIsAcceptedAndRemembersTheFileName) {
    driver.Type(kRealmDlgName, " PHOTOS ").Click(kRealmDlgOK);
    EXPECT_EQ(ShowRealmDialog(&editor, "Photos"), "PHOTOS");
    EXPECT_EQ(editor.realms[1].m_strName, "PHOTOS");
    EXPECT_EQ(editor.realms[1].m_strOldName, "photos");
    // A second rename keeps the name the realm file knows.
    driver.Type(kRealmDlgName, "pictures").Click(kRealmDlgOK);
    EXPECT_EQ(ShowRealmDialog(&editor, "photos"), "pictures");
    EXPECT_EQ(editor.realms[1].m_strOldName, "photos");
    EXPECT_EQ(editor.changes, 2);
}

// The reserved realm, stored in mixed case, shows a label instead of a name edit, keeps its stored
// case in the caption, and is stored back as "default".
TEST_F(RealmDialogTest, TheDefaultRealmInAnyCaseShowsItsNameAsALabel) {
    editor.realms[0].m_strName = "DeFault";
    bool hasNameEdit = true;
    std::string caption;
    driver.Do([&](ui::Form& form) {
        hasNameEdit = form.FindByTag(kRealmDlgName) != nullptr;
        caption = form.Text();
    });
    driver.Type(kRealmDlgMaxCount, "7").Click(kRealmDlgOK);
    EXPECT_EQ(ShowRealmDialog(&editor, "default"), "default");
    EXPECT_FALSE(hasNameEdit);
    EXPECT_EQ(caption, "Edit \"DeFault\" Realm...");
    EXPECT_EQ(editor.realms[0].m_strName, "default");
    EXPECT_EQ(editor.realms[0].m_iMaxFileCount, 7);
}

// Defaults are read before anything is typed; in Add, negative counts and sizes store 0, the admin
// text is trimmed and stored escaped, and the password keeps its spaces.
TEST_F(RealmDialogTest, AddStoresOnlyWhatWasFilledIn) {
    std::string path, admin, size, count;
    driver.Do([&](ui::Form& form) {
        path = form.FindByTag(kRealmDlgPath)->Text();
        admin = form.FindByTag(kRealmDlgSysAdmin)->Text();
        size = form.FindByTag(kRealmDlgMaxSize)->Text();
        count = form.FindByTag(kRealmDlgMaxCount)->Text();
    });
    driver.Type(kRealmDlgName, "  intake ")
        .Type(kRealmDlgResultURL, "")
        .Type(kRealmDlgDatabase, "")
        .Type(kRealmDlgScript, "")
        .Type(kRealmDlgSysAdmin, "  \"Ops & Co\" <ops@example.com> ")
        .Type(kRealmDlgPassword, " pass word ")
        .Type(kRealmDlgMaxSize, "-5")
        .Type(kRealmDlgMaxCount, "-4")
        .Select(kRealmDlgWhenExists, 2)
        .Click(kRealmDlgOK);
    EXPECT_EQ(ShowRealmDialog(&editor, ""), "intake");
    EXPECT_EQ(path, "C:\\Corvesta\\");
    EXPECT_EQ(size, "10m");
    EXPECT_EQ(count, "5");
    // The sample address in the admin field is expected with its angle brackets as plain
    // characters.
    EXPECT_NE(admin.find('<'), std::string::npos) << "the sample is shown decoded: " << admin;
    ASSERT_EQ(editor.realms.size(), 4u);
    const clsUploadRealm& r = editor.realms.back();
    EXPECT_EQ(r.m_strName, "intake");
    EXPECT_EQ(r.m_strOldName, "");
    EXPECT_EQ(r.m_strResultURL, "");
    EXPECT_EQ(r.m_strDatabase, "");
    EXPECT_EQ(r.m_strSysAdmin, "&quot;Ops &amp; Co&quot; &lt;ops@example.com&gt;");
    EXPECT_EQ(r.m_strPassword, " pass word ");
    // The default path is stored without its trailing backslash.
    EXPECT_EQ(XFileSpec(r.m_xfsPath).GetPath(kPathWindows, true), "C:\\Corvesta");
    EXPECT_EQ(r.m_iMaxFileSize, 0);
    EXPECT_EQ(r.m_iMaxFileCount, 0);
    EXPECT_EQ(r.m_cWhenFileExists, kBackup);
    EXPECT_EQ(editor.changes, 1);
}

// Stored values are shown decoded and converted: 2 MiB as "2m", the escaped admin as "<a&b>",
// kOverwrite as choice 3, the deny-all rule as "all".
TEST_F(RealmDialogTest, EditShowsTheRealmAndOverwritesItInPlace) {
    clsUploadRealm& photos = editor.realms[1];
    photos.m_strSysAdmin = "&lt;a&amp;b&gt;";
    photos.m_strPassword = "s3cret";
    photos.m_iMaxFileSize = 2 * 1024 * 1024;
    photos.m_iMaxFileCount = 3;
    photos.m_cWhenFileExists = kOverwrite;
    photos.m_xfsPath.SetPath("C:\\uploads");
    photos.m_vecDenyIPs = {AllAddresses()};
    photos.m_vecAllowIPs = {stcIPs{0x7F000001, 0, false}, stcIPs{0x0A000001, 0x0A0000FF, true}};

    std::map<int32_t, std::string> shown;
    std::vector<std::string> deny, allow;
    int when = -1;
    driver.Do([&](ui::Form& form) {
        for (int32_t id : {kRealmDlgName, kRealmDlgPath, kRealmDlgSysAdmin, kRealmDlgPassword,
                           kRealmDlgMaxSize, kRealmDlgMaxCount})
            shown[id] = form.FindByTag(id)->Text();
        deny = form.FindByTag(kRealmDlgDenyList)->Items();
        allow = form.FindByTag(kRealmDlgAllowList)->Items();
        when = form.FindByTag(kRealmDlgWhenExists)->ItemIndex();
    });
    // Browse picks a folder; the allowed list loses its first entry after a
    // No and then a Yes, and gains a range; the denied list is cleared.
    driver.Click(kRealmDlgBrowse).PickFolder((drive.path() / "uploads" / "chosen").string());
    // No keeps the entry, so only the Yes removes it.
    driver.Select(kRealmDlgAllowList, 0).Click(kRealmDlgAllowRemove).Click(kMsgNo);
    driver.Click(kRealmDlgAllowRemove).Click(kMsgYes);
    driver.Click(kRealmDlgAllowAdd)
        .Select(kIPDlgKind, 2)
        .Type(kIPDlgStart, "10.1.0.1")
        .Type(kIPDlgEnd, "10.1.0.9")
        .Click(kIPDlgOK);
    driver.Click(kRealmDlgDenyClear).Click(kMsgYes);
    driver.Type(kRealmDlgMaxCount, "-2")
        .Type(kRealmDlgMaxSize, "1k")
        .Select(kRealmDlgWhenExists, 0);
    // Read before OK, after the browse, so it shows what the picked native folder looks like
    // through the drive map.
    std::string browsed;
    driver.Do([&](ui::Form& form) { browsed = form.FindByTag(kRealmDlgPath)->Text(); });
    driver.Click(kRealmDlgOK);
    // Looked up in another case, the dialog answers the stored name.
    EXPECT_EQ(ShowRealmDialog(&editor, "PHOTOS"), "photos");

    EXPECT_EQ(shown[kRealmDlgName], "photos");
    EXPECT_EQ(shown[kRealmDlgPath], "C:\\uploads");
    EXPECT_EQ(shown[kRealmDlgSysAdmin], "<a&b>");
    EXPECT_EQ(shown[kRealmDlgPassword], "s3cret");
    EXPECT_EQ(shown[kRealmDlgMaxSize], "2m");
    EXPECT_EQ(shown[kRealmDlgMaxCount], "3");
    EXPECT_EQ(when, 3);
    EXPECT_EQ(deny, std::vector<std::string>{"all"});
    EXPECT_EQ(allow, (std::vector<std::string>{"127.0.0.1", "10.0.0.1-10.0.0.255"}));
    EXPECT_EQ(browsed, "C:\\uploads\\chosen");
    // Every queued action found its control.
    EXPECT_TRUE(driver.ignored.empty());

    EXPECT_EQ(photos.m_strSysAdmin, "&lt;a&amp;b&gt;");
    EXPECT_EQ(photos.m_strPassword, "s3cret");
    // In Edit, "1k" stores 1024 and a negative count is stored as typed.
    EXPECT_EQ(photos.m_iMaxFileSize, 1024);
    EXPECT_EQ(photos.m_iMaxFileCount, -2);
    EXPECT_EQ(photos.m_cWhenFileExists, kWhenFileExistsNotSet);
    EXPECT_EQ(XFileSpec(photos.m_xfsPath).GetPath(kPathWindows, true), "C:\\uploads\\chosen");
    EXPECT_TRUE(photos.m_vecDenyIPs.empty());
    ASSERT_EQ(photos.m_vecAllowIPs.size(), 2u);
    // The removed single address leaves the earlier range first, and the added range is appended.
    EXPECT_EQ(FormatIPEntry(photos.m_vecAllowIPs[0]), "10.0.0.1-10.0.0.255");
    EXPECT_EQ(FormatIPEntry(photos.m_vecAllowIPs[1]), "10.1.0.1-10.1.0.9");
}

TEST_F(RealmDialogTest, ClearEmptiesTheFieldsAndCancelStoresNothing) {
    std::vector<std::string> texts;
    // An IP entry is added first, so Clear is seen to empty the allow list too.
    driver.Click(kRealmDlgAllowAdd).Click(kIPDlgOK).Click(kRealmDlgClear).Do([&](ui::Form& form) {
        // The loop relies on the nine field ids from name to maximum count being consecutive.
        for (int32_t id = kRealmDlgName; id <= kRealmDlgMaxCount; ++id)
            texts.push_back(form.FindByTag(id)->Text());
        texts.push_back(std::to_string(form.FindByTag(kRealmDlgAllowList)->Items().size()));
    });
    driver.Click(kRealmDlgCancel);
    EXPECT_EQ(ShowRealmDialog(&editor, ""), "");
    std::vector<std::string> cleared(9, "");
    cleared.push_back("0");
    EXPECT_EQ(texts, cleared);
    EXPECT_EQ(editor.realms.size(), 3u);
    EXPECT_EQ(editor.changes, 0);
}

// Entries are trimmed and "all" matches in any case; a single address leaves end 0 and bRange
// false, and a range keeps its ends in the order typed, even reversed.
TEST_F(RealmDialogTest, ListEntriesBecomeRules) {
    struct Case {
        std::string entry;
        bool valid;
        stcIPs ip;
    };
    for (const Case& c :
         {Case{" All ", true, AllAddresses()}, Case{"10.0.0.1", true, {0x0A000001, 0, false}},
          Case{"10.0.0.1-10.0.0.3", true, {0x0A000001, 0x0A000003, true}},
          Case{"10.0.0.3-10.0.0.1", true, {0x0A000003, 0x0A000001, true}},
          Case{"10.0.0.1-", false, {}}, Case{"localhost", false, {}}}) {
        stcIPs ip;
        EXPECT_EQ(ParseIPEntry(c.entry, ip), c.valid) << c.entry;
        // A refused entry's fields are not checked.
        if (!c.valid) continue;
        EXPECT_EQ(ip.uStart, c.ip.uStart) << c.entry;
        EXPECT_EQ(ip.uEnd, c.ip.uEnd) << c.entry;
        EXPECT_EQ(ip.bRange, c.ip.bRange) << c.entry;
    }
}

} // namespace
