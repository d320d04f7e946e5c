/*
 * Tests how XFileSpec turns path text into components and back. Each spec holds a list that begins
 * with Volumes and a volume name, rendered either in slash form or as drive-letter Windows text.
 * Volumes are checked against the drive map, with D: mapped to a temporary folder and E: to a
 * missing one. Later tests cover the process-wide volume name list, its snapshots and shutdown,
 * and the folder chooser hook. TearDown restores the map and unregisters any dialog so neither
 * reaches another test.
 */
#include "core/PathModel.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

using Parts = std::vector<std::string>;

Parts PartsOf(const XFileSpec& spec) {
    return spec.Components() ? Parts(spec.Components()->begin(), spec.Components()->end())
                             : Parts{"<none>"};
}

// A fake volume set: C: is "/", D: a folder that exists, E: one that does not.
class XFileSpecParseTest : public ::testing::Test {
protected:
    // C is absent from this map, yet every parse below still finds it.
    void SetUp() override { os::SetDriveMap("D=" + dir.str() + ";E=" + dir.str() + "/missing"); }
    void TearDown() override {
        os::ReloadDriveMap();
        SetFolderDialog(nullptr);
    }
    testenv::TempDir dir;
};

// Drive letters with either slash, /Volumes/name and a leading /letter of a present drive are
// recognised. Other text becomes names under C, including relative names, colon text, /e/x for the
// missing E:, /srv/up and a doubled backslash. Repeated and trailing separators are dropped and
// outer spaces trimmed, but spaces inside a name stay.
TEST_F(XFileSpecParseTest, TextsBecomeComponentsAndRenderBack) {
    struct Case {
        std::string text;
        Parts parts;
        std::string slash;
        std::string windows;
    } cases[] = {
        {"C:\\dir\\f.txt",
         {"Volumes", "C", "dir", "f.txt"},
         "/Volumes/C/dir/f.txt",
         "C:\\dir\\f.txt"},
        {"/Volumes/D/x", {"Volumes", "D", "x"}, "/Volumes/D/x", "D:\\x"},
        {"/d/x/", {"Volumes", "d", "x"}, "/Volumes/d/x", "d:\\x"},
        {"D:\\x", {"Volumes", "D", "x"}, "/Volumes/D/x", "D:\\x"},
        {"d:/x/y", {"Volumes", "d", "x", "y"}, "/Volumes/d/x/y", "d:\\x\\y"},
        {"dir\\f.txt", {"Volumes", "C", "dir", "f.txt"}, "/Volumes/C/dir/f.txt", "C:\\dir\\f.txt"},
        {"f.txt", {"Volumes", "C", "f.txt"}, "/Volumes/C/f.txt", "C:\\f.txt"},
        {"Disk:dir:f.txt",
         {"Volumes", "C", "Disk", "dir", "f.txt"},
         "/Volumes/C/Disk/dir/f.txt",
         "C:\\Disk\\dir\\f.txt"},
        {"Q:dir",
         {"Volumes", "C", "Q", "dir"},
         "/Volumes/C/Q/dir",
         "C:\\Q\\dir"}, // colon form, not a drive
        {"C:", {"Volumes", "C"}, "/Volumes/C", "C:"},
        {"C:\\", {"Volumes", "C"}, "/Volumes/C", "C:"},
        {"/", {"Volumes", "C"}, "/Volumes/C", "C:"},
        {"//", {"Volumes", "C"}, "/Volumes/C", "C:"},
        {"/Volumes/Disk/x", {"Volumes", "Disk", "x"}, "/Volumes/Disk/x", "Disk:\\x"},
        {"volumes/q", {"volumes", "q"}, "/volumes/q", "q:"}, // no look-up after "Volumes"
        {"C:\\dir\\", {"Volumes", "C", "dir"}, "/Volumes/C/dir", "C:\\dir"},
        {"C:\\dir\\\\sub", {"Volumes", "C", "dir", "sub"}, "/Volumes/C/dir/sub", "C:\\dir\\sub"},
        {"\\\\server\\share\\f",
         {"Volumes", "C", "server", "share", "f"},
         "/Volumes/C/server/share/f",
         "C:\\server\\share\\f"},
        {"/e/x",
         {"Volumes", "C", "e", "x"},
         "/Volumes/C/e/x",
         "C:\\e\\x"}, // E: is mapped but missing
        {"/srv/up", {"Volumes", "C", "srv", "up"}, "/Volumes/C/srv/up", "C:\\srv\\up"},
        {"~name", {"Volumes", "C", "~name"}, "/Volumes/C/~name", "C:\\~name"},
        {"~/a/b", {"Volumes", "C", "~", "a", "b"}, "/Volumes/C/~/a/b", "C:\\~\\a\\b"},
        {"/Volumes", {"Volumes"}, "/Volumes", ""},
        {"   ", {}, "", ""},
        {"///", {}, "", ""},
        {"/C/dir/f.txt ",
         {"Volumes", "C", "dir", "f.txt"},
         "/Volumes/C/dir/f.txt",
         "C:\\dir\\f.txt"},
        {" /C/ a b /x", {"Volumes", "C", " a b ", "x"}, "/Volumes/C/ a b /x", "C:\\ a b \\x"},
        {"C:\\caf\xE9\\\x80.txt",
         {"Volumes", "C", "caf\xE9", "\x80.txt"},
         "/Volumes/C/caf\xE9/\x80.txt",
         "C:\\caf\xE9\\\x80.txt"},
    };
    // Rendering in either style must leave the error empty, and none of these texts is
    // home-relative.
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        XFileSpec spec;
        ASSERT_TRUE(spec.SetPath(c.text));
        EXPECT_EQ(PartsOf(spec), c.parts);
        EXPECT_EQ(spec.GetPath(kPathSlash, true), c.slash);
        EXPECT_EQ(spec.GetLastError(), "");
        EXPECT_EQ(spec.GetPath(kPathWindows, true), c.windows);
        EXPECT_EQ(spec.GetLastError(), "");
        EXPECT_FALSE(spec.IsHomeRelative());
    }
}

// A refused parse reports why and leaves the spec's previous components in place. On a fresh spec
// it leaves no list at all. A drive letter mapped to a missing folder is refused here, whereas
// /e/x in the earlier test parsed as names under C.
TEST_F(XFileSpecParseTest, FailedParsesKeepTheComponents) {
    const std::string kBadPath = "Invalid Path (a name in it holds ? * \" < > | or a control "
                                 "character, which Windows does not allow): ";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "No path or file name was specified."},
        {"Q:\\x", "Volume does not exist: Q"}, // not mapped
        {"e:\\x", "Volume does not exist: e"}, // mapped, folder missing
        {"Q:", "Volume does not exist: Q"},
        {"Q:/x", "Volume does not exist: Q"},
        {"  Q:\\x", "Volume does not exist: Q"},
        // Names Windows never allows; "?" is also what the host makes of a
        // character it cannot carry, so such a name must never match a file.
        {"C:\\dir\\?.txt", kBadPath + "C:\\dir\\?.txt"},
        {"C:\\a*\\f", kBadPath + "C:\\a*\\f"},
        {"/x/\"q\"", kBadPath + "/x/\"q\""},
        {"x<y", kBadPath + "x<y"},
        {"x>y", kBadPath + "x>y"},
        {"D:\\a|b", kBadPath + "D:\\a|b"},
        {"C:\\a\tb\\c", kBadPath + "C:\\a\tb\\c"},
        {"C:\\a\x01z", kBadPath + "C:\\a\x01z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        XFileSpec spec;
        // The spec first holds C:\keep, so the test can see that the refusal does not disturb it.
        ASSERT_TRUE(spec.SetPath("C:\\keep"));
        EXPECT_FALSE(spec.SetPath(c.text));
        EXPECT_EQ(spec.GetLastError(), c.error);
        EXPECT_EQ(PartsOf(spec), (Parts{"Volumes", "C", "keep"}));
        XFileSpec fresh;
        EXPECT_FALSE(fresh.SetPath(c.text));
        EXPECT_EQ(fresh.Components(), nullptr);
        // A caller that goes on regardless meets the reason, not an empty path.
        if (!c.text.empty()) {
            EXPECT_FALSE(fresh.Exists());
            EXPECT_EQ(fresh.GetLastError(), c.error);
        }
    }
}

// ~ alone gives an empty but present list and marks the spec home-relative, unlike ~name or ~/a/b.
// The mark survives a later SetPath and copying, and only Clear removes it, together with the
// list.
TEST_F(XFileSpecParseTest, TheHomeTextIsHomeRelativeAndStaysSoUntilCleared) {
    XFileSpec spec;
    ASSERT_TRUE(spec.SetPath("~"));
    ASSERT_NE(spec.Components(), nullptr);
    EXPECT_TRUE(spec.Components()->empty());
    EXPECT_TRUE(spec.IsHomeRelative());
    ASSERT_TRUE(spec.SetPath("C:\\x"));
    EXPECT_TRUE(spec.IsHomeRelative());
    XFileSpec copy(spec);
    EXPECT_TRUE(copy.IsHomeRelative());
    spec.Clear();
    EXPECT_FALSE(spec.IsHomeRelative());
    EXPECT_EQ(spec.Components(), nullptr);
}

TEST_F(XFileSpecParseTest, RenderingStylesAndTheParent) {
    XFileSpec spec;
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "");
    EXPECT_EQ(spec.GetLastError(), "A Path has not been defined.");

    ASSERT_TRUE(spec.SetPath("C:\\dir\\f.txt"));
    struct Case {
        uint8_t style;
        bool includeLast;
        std::string path;
        std::string error;
    } cases[] = {
        {0, false, "/Volumes/C/dir", ""},
        {3, false, "C:\\dir", ""},
        {1, true, "", "Cannot return Mac OS X style paths on Windows."},
        {2, true, "", "Cannot return Mac OS 9 style paths on Windows."},
        {7, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        EXPECT_EQ(spec.GetPath(c.style, c.includeLast), c.path);
        EXPECT_EQ(spec.GetLastError(), c.error);
    }
    ASSERT_TRUE(spec.SetPath("C:\\f.txt"));
    EXPECT_EQ(spec.GetPath(kPathWindows, false), "C:");
    ASSERT_TRUE(spec.SetPath("C:"));
    EXPECT_EQ(spec.GetPath(kPathWindows, false), "C:");
}

// RemoveLast stops at the drive level, so extra calls are harmless. GetName is empty at that
// level.
TEST_F(XFileSpecParseTest, ComponentOperations) {
    XFileSpec spec;
    spec.Append("x"); // no list: nothing
    EXPECT_EQ(spec.Components(), nullptr);
    EXPECT_EQ(spec.GetName(), "");

    ASSERT_TRUE(spec.SetPath("C:"));
    EXPECT_EQ(spec.GetName(), "");
    spec.RemoveLast(); // the drive level stays
    EXPECT_EQ(PartsOf(spec), (Parts{"Volumes", "C"}));
    spec.Append("dir");
    spec.Append("f.txt");
    EXPECT_EQ(spec.GetName(), "f.txt");
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "C:\\dir\\f.txt");
    spec.RemoveLast();
    spec.RemoveLast();
    spec.RemoveLast();
    EXPECT_EQ(PartsOf(spec), (Parts{"Volumes", "C"}));
}

// Copy construction and assignment take both the components and the last error, and later changes
// to the source do not reach the copies. Assigning a default spec clears the list and the error.
TEST_F(XFileSpecParseTest, CopiesShareNothing) {
    XFileSpec a;
    ASSERT_TRUE(a.SetPath("C:\\dir"));
    a.GetPath(kPathMacOSX, true); // leaves an error to copy
    XFileSpec b(a);
    XFileSpec c;
    c = a;
    a.Append("more");
    for (XFileSpec* copy : {&b, &c}) {
        EXPECT_EQ(PartsOf(*copy), (Parts{"Volumes", "C", "dir"}));
        EXPECT_EQ(copy->GetLastError(), "Cannot return Mac OS X style paths on Windows.");
    }
    // Self-assignment must keep the list.
    c = c;
    EXPECT_EQ(PartsOf(c), (Parts{"Volumes", "C", "dir"}));
    c = XFileSpec();
    EXPECT_EQ(c.Components(), nullptr);
    EXPECT_EQ(c.GetLastError(), "");
}

// The style's separator is added to non-empty text unless the text already ends in one: backslash
// for 3, slash for 0 and 1, colon for 2, nothing for 7. 0x103 has low byte 3 and acts as 3.
TEST_F(XFileSpecParseTest, AddTrailingSeparator) {
    struct Case {
        std::string text;
        int32_t style;
        std::string result;
    } cases[] = {
        {"C:", 3, "C:\\"},
        {"C:\\dir\\", 3, "C:\\dir\\"},
        {"", 3, ""},
        {"/a", 0, "/a/"},
        {"/a/", 1, "/a/"},
        {"Disk:a", 2, "Disk:a:"},
        {"C:\\dir", 7, "C:\\dir"},
        {"C:\\dir", 0x103, "C:\\dir\\"}, // only the low byte counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.style));
        EXPECT_EQ(AddTrailingSeparator(c.text, c.style), c.result);
    }
}

// The list is rebuilt, with the stale entry gone, beginning with C and followed by the usable
// letters. The count is the number of entries after that first C. A null list gives 0. When the
// count is 0, SetPath fails with Could not get Volume Names.
TEST_F(XFileSpecParseTest, VolumeNamesComeFromTheUsableDrives) {
    EXPECT_EQ(GetVolumeNames(nullptr), 0);
    StringList list{"stale"};
    EXPECT_EQ(GetVolumeNames(&list), 2);
    EXPECT_EQ(list, (StringList{"C", "C", "D"}));

    // A is taken on trust, B never counts, a letter whose folder is gone neither.
    os::SetDriveMap("A=/no/such;B=" + dir.str() + ";C=" + dir.str() + "/gone;F=" + dir.str());
    EXPECT_EQ(GetVolumeNames(&list), 2);
    EXPECT_EQ(list, (StringList{"C", "A", "F"}));

    os::SetDriveMap("C=" + dir.str() + "/gone");
    EXPECT_EQ(GetVolumeNames(&list), 0);
    EXPECT_EQ(list, (StringList{"C"}));
    XFileSpec spec;
    EXPECT_FALSE(spec.SetPath("C:\\x"));
    EXPECT_EQ(spec.GetLastError(), "Could not get Volume Names.");
    EXPECT_EQ(spec.Components(), nullptr);
}

// CurrentVolumeNames returns the list made by the latest parse. A later parse builds a new list
// instead of changing the one a caller holds. ShutdownCommon drops it, and the next parse makes a
// new one.
TEST_F(XFileSpecParseTest, TheVolumeListLivesFromAParseToShutdown) {
    XFileSpec spec;
    ASSERT_TRUE(spec.SetPath("C:"));
    auto volumes = CurrentVolumeNames();
    ASSERT_NE(volumes, nullptr);
    EXPECT_EQ(*volumes, (StringList{"C", "C", "D"}));

    // Each parse sees the drives as they are now.
    os::SetDriveMap("");
    // With an empty map D is no longer known, so /d/x becomes folder names under C.
    ASSERT_TRUE(spec.SetPath("/d/x"));
    EXPECT_EQ(PartsOf(spec), (Parts{"Volumes", "C", "d", "x"}));
    EXPECT_EQ(*CurrentVolumeNames(), (StringList{"C", "C"}));
    EXPECT_EQ(*volumes, (StringList{"C", "C", "D"})); // a snapshot never changes

    ShutdownCommon(); // the common shutdown frees the list
    EXPECT_EQ(CurrentVolumeNames(), nullptr);
    ASSERT_TRUE(spec.SetPath("C:"));
    EXPECT_NE(CurrentVolumeNames(), nullptr);
}

// Records the start folder it was shown, hands back the preset answer and returns the preset
// confirmation. The state is static so the free function Show can reach it.
struct DialogCall {
    static inline std::string start;
    static inline std::string answer;
    static inline bool confirm = false;
    static bool Show(const std::string& startFolder, std::string& chosen) {
        start = startFolder;
        chosen = answer;
        return confirm;
    }
};

// The dialog opens at the given start folder, or at the spec's own path when the text is empty.
// The chosen text is parsed only when the choice is confirmed.
TEST_F(XFileSpecParseTest, ChooseFolder) {
    XFileSpec spec;
    ASSERT_TRUE(spec.SetPath("C:\\start"));
    // No dialog yet: not confirmed, nothing changes.
    EXPECT_FALSE(spec.ChooseFolder(""));
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "C:\\start");

    SetFolderDialog(DialogCall::Show);
    DialogCall::confirm = false;
    EXPECT_FALSE(spec.ChooseFolder(""));
    EXPECT_EQ(DialogCall::start, "C:\\start");
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "C:\\start");

    DialogCall::confirm = true;
    DialogCall::answer = "D:\\chosen";
    EXPECT_TRUE(spec.ChooseFolder("C:\\other"));
    EXPECT_EQ(DialogCall::start, "C:\\other");
    EXPECT_EQ(spec.GetPath(kPathWindows, true), "D:\\chosen");

    // Confirmed even when the chosen text does not parse.
    DialogCall::answer = "Q:\\gone";
    EXPECT_TRUE(spec.ChooseFolder(""));
    EXPECT_EQ(spec.GetLastError(), "Volume does not exist: Q");
}

} // namespace
