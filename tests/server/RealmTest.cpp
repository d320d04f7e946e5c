// Realm conversions, the IP decision and the realm queries over a snapshot.
#include "server/Corvesta_realms.h"

#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"
#include "tests/support/SyscallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lets the tables name addresses as dotted text. The value is whatever ParseIPAddress returns,
// which the conversion table shows is 0 for text it rejects.
uint32_t IP(const char* text) {
    return ParseIPAddress(text);
}
// An end of 0 with the range flag false marks one address. Range below sets both bounds and true;
// the decision table shows that a range written backwards matches nothing.
stcIPs Single(const char* text) {
    return stcIPs{IP(text), 0, false};
}
stcIPs Range(const char* first, const char* last) {
    return stcIPs{IP(first), IP(last), true};
}

// Only the name is set. Every other field keeps the clsUploadRealm default, which the query test
// shows reads back as empty text, 0 and kWhenFileExistsNotSet.
clsUploadRealm Realm(const std::string& name) {
    clsUploadRealm realm;
    realm.m_strName = name;
    return realm;
}

// ------------------------------------------------------------- conversions

TEST(RealmConversions, ParseIPAddress) {
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"10.0.0.1", 0x0A000001},
        {" 10 . 0 . 0 . 1 ", 0x0A000001},
        {"\t192.168.1.254\r", 0xC0A801FE},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1..3.4", 0},
        {"1.2.3.", 0},
        {".1.2.3", 0},
        {"a.b.c.d", 0},
        {"1.2.3.x", 0},
        {"0.1.2.3", 0},
        {"0.0.0.0", 0},
        {"300.1.1.1", 0xFF010101},
        {"1.-2.3.4", 0x01000304},
        {"+1.2.3.4", 0x01020304},
        {"1.2.3.999999999999999999999", 0x010203FF}, // clamped, not wrapped
        {"1.2.3.4 5", 0},
    };
    // The text is printed in quotes so that the empty and all-blank cases can be told apart in a
    // failure message.
    for (const auto& c : cases)
        EXPECT_EQ(ParseIPAddress(c.text), c.expected) << '"' << c.text << '"';
}

TEST(RealmConversions, FormatIPAddress) {
    const struct {
        uint32_t address;
        const char* expected;
    } cases[] = {
        {0, "0.0.0.0"},
        {0x7F000001, "127.0.0.1"},
        {0x0A00FF07, "10.0.255.7"},
        {0xFFFFFFFF, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIPAddress(c.address), c.expected);
        // Zero is skipped because 0 is also what the parser returns for rejected text, so a match
        // there would not prove a round trip.
        if (c.address) {
            EXPECT_EQ(ParseIPAddress(c.expected), c.address);
        }
    }
}

// k, M and G multiply by powers of 1024 in either case, and blanks may separate the number from
// the suffix. A suffix with an empty, zero, negative or fractional count yields one unit, as "-5K"
// gives 1024. A plain negative or trailing junk gives 0, and overflow saturates at INT64_MAX.
TEST(RealmConversions, ParseFileSize) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"", 0},
        {"100", 100},
        {"10k", 10240},
        {"10K", 10240},
        {"  2M  ", 2097152},
        {"2 M", 2097152},
        {"1G", 1073741824},
        {"K", 1024},
        {"0M", 1048576},
        {"1.5M", 1048576},
        {"-5", 0},
        {"-5K", 1024},
        {"abc", 0},
        {"12x", 0},
        // 64-bit: these wrapped in 32 bits.
        {"2G", int64_t{2147483648}},
        {"4G", int64_t{4294967296}},
        {"3000000000", int64_t{3000000000}},
        {"99999999999G", INT64_MAX},
        {"99999999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseFileSize(c.text), c.expected) << '"' << c.text << '"';
}

// The largest suffix that divides the size exactly is chosen. For example, 3*1048576+1024 =
// 3146752 is 3073*1024 but not a whole number of megabytes, so it gives "3073k". 1536 is no whole
// kilobyte count, so it stays in bytes. A negative size prints "0".
TEST(RealmConversions, FormatFileSize) {
    const struct {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {-1, "0"},
        {1000, "1000"},
        {1024, "1k"},
        {1536, "1536"},
        {1048576, "1m"},
        {1073741824, "1g"},
        {int64_t{4294967296}, "4g"},
        {int64_t{1} << 40, "1024g"}, // no suffix beyond g
        {3 * 1048576 + 1024, "3073k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFileSize(c.bytes), c.expected) << c.bytes;
        // Only positive sizes round-trip, because -1 formats as "0" and that parses back to 0.
        if (c.bytes > 0) {
            EXPECT_EQ(ParseFileSize(c.expected), c.bytes);
        }
    }
}

// ----------------------------------------------------------- finding realms

TEST(RealmQueries, FindRealmByPath) {
    // The names cover a case-only duplicate, an empty name, a byte above ASCII and the default
    // realm, so the lookup's order, case and empty-segment rules are each exercised.
    RealmVector realms = {Realm("photos"), Realm(""), Realm("PHOTOS"), Realm("\xC4rzte"),
                          Realm("default")};
    realms[0].m_strSysAdmin = "first";
    // Expected pointers come from the list's own Realms(), and FindRealmIndex on the source vector
    // must agree on the index, so the list keeps the order it was given.
    const RealmListPtr list = RealmList::Make(realms);
    const struct {
        const char* path;
        int index; // -1: not found
    } cases[] = {
        {"/Photos/2004", 0}, // the first of two equal names wins
        {"PHOTOS", 0},       {"photos/", 0}, {"/photos/a/b", 0}, {"/", 1}, {"", 1},
        {"//photos", 1},  // only one leading slash is dropped
        {"/\xE4RZTE", 3}, // without regard to case beyond ASCII
        {"/default", 4},     {"/photo", -1}, {"/photos2", -1},
    };
    // One leading slash is dropped, and the first segment up to the next slash must equal a whole
    // name, ignoring case. "/photo" and "/photos2" therefore match nothing. For "//photos" the
    // first segment is empty, which selects the nameless realm at index 1.
    for (const auto& c : cases) {
        const clsUploadRealm* found = list->FindRealm(c.path);
        const clsUploadRealm* expected = c.index < 0 ? nullptr : &list->Realms()[c.index];
        EXPECT_EQ(found, expected) << c.path;
        EXPECT_EQ(FindRealmIndex(realms, c.path), c.index) << c.path;
        // CheckRealm answers with an empty string when a realm is found and "Unknown Realm"
        // otherwise, in step with FindRealm.
        EXPECT_EQ(list->CheckRealm(c.path), c.index < 0 ? "Unknown Realm" : "") << c.path;
    }
    // The default realm is the one named "default", here index 4. A list with no realms has none.
    EXPECT_EQ(list->DefaultRealm(), &list->Realms()[4]);
    EXPECT_EQ(RealmList::Empty()->DefaultRealm(), nullptr);
}

TEST(RealmQueries, ValuesOfRealmAndUnknownRealm) {
    clsUploadRealm photos = Realm("photos");
    photos.m_strSysAdmin = "admin@example.com";
    photos.m_strPassword = "secret";
    photos.m_strResultURL = "http://example.com/done";
    // 5 GiB is beyond 32 bits, which checks that the 64-bit size survives Make and GetMaxFileSize.
    photos.m_iMaxFileSize = int64_t{5} << 30;
    photos.m_iMaxFileCount = 7;
    photos.m_cWhenFileExists = kBackup;
    clsUploadRealm fallback = Realm("default");
    fallback.m_strSysAdmin = "root@example.com";
    fallback.m_iMaxFileSize = 100;
    const RealmListPtr list = RealmList::Make({Realm("bare"), photos, fallback});

    const struct {
        const char* path;
        const char* sysAdmin;
        const char* password;
        const char* resultURL;
        int64_t maxSize;
        int64_t maxCount;
        uint8_t whenExists;
    } cases[] = {
        {"/photos/x", "admin@example.com", "secret", "http://example.com/done", int64_t{5} << 30, 7,
         kBackup},
        // The queries never fall back on their own: a caller asks "/default".
        {"/bare", "", "", "", 0, 0, kWhenFileExistsNotSet},
        {"/default", "root@example.com", "", "", 100, 0, kWhenFileExistsNotSet},
        {"/nobody", "", "", "", 0, 0, kWhenFileExistsNotSet},
    };
    for (const auto& c : cases) {
        // Each failing check is tagged with the request path, because the six getters share one
        // table row.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list->GetSysAdmin(c.path), c.sysAdmin);
        EXPECT_EQ(list->GetPassword(c.path), c.password);
        EXPECT_EQ(list->GetResultURL(c.path), c.resultURL);
        EXPECT_EQ(list->GetMaxFileSize(c.path), c.maxSize);
        EXPECT_EQ(list->GetMaxFileCount(c.path), c.maxCount);
        EXPECT_EQ(list->GetWhenFileExists(c.path), c.whenExists);
    }
}

// ------------------------------------------------------------------ GetPath

class RealmPathTest : public ::testing::Test {
protected:
    // The drive map is cleared and syscall faults reset before the list is built, so state left by
    // another test cannot reach GetPath. The folders "up" and "blocked" do not exist yet, so
    // GetPath has to create them. "nopath" has no folder at all.
    void SetUp() override {
        os::SetDriveMap("");
        os::sys::Reset();
        clsUploadRealm photos = Realm("photos");
        photos.m_xfsPath.SetPath(Native("up"));
        clsUploadRealm broken = Realm("broken");
        broken.m_xfsPath.SetPath(Native("blocked"));
        m_list = RealmList::Make({photos, broken, Realm("nopath")});
    }
    // Resets the faults so that later tests make real system calls.
    void TearDown() override { os::sys::Reset(); }

    std::string Native(const std::string& relative) const {
        return (m_dir.path() / relative).string();
    }
    // GetPath results are rendered in Windows form by PathOf, so expectations are converted the
    // same way before comparing.
    std::string Windows(const std::string& relative) const {
        std::string windows;
        os::WindowsPathFromNative(Native(relative), windows);
        return windows;
    }
    std::string PathOf(const std::string& request) const {
        XFileSpec spec = m_list->GetPath(request);
        // "<empty>" separates a spec with no components from any real path in failure output.
        return spec.Components() ? spec.GetPath(kPathWindows, true) : std::string("<empty>");
    }

    testenv::TempDir m_dir;
    RealmListPtr m_list;
};

// The rows show that ".", ".." and empty segments are dropped rather than resolved, that ':', '*'
// and '?' become '_', and that percent escapes are left as literal text.
TEST_F(RealmPathTest, CreatesRealmFolderAndSubFolders) {
    const struct {
        const char* request;
        const char* expected; // relative to the temporary folder; null: empty path
    } cases[] = {
        {"/photos", "up"},
        {"photos", "up"},
        {"/photos/", "up"},
        {"/photos/../a/./b//c", "up/a/b/c"},
        {"/PHOTOS/x:y/a*b?", "up/x_y/a_b_"},
        {"/photos/..", "up"},
        {"/photos/%2e%2e", "up/%2e%2e"},
        {"/nobody/a", nullptr},
        {"/nopath/a", nullptr}, // a realm without a folder of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        if (!c.expected) {
            EXPECT_EQ(PathOf(c.request), "<empty>");
            continue;
        }
        EXPECT_EQ(PathOf(c.request), Windows(c.expected));
        // Beyond the returned path, every folder in it must exist on disk afterwards.
        EXPECT_TRUE(fs::is_directory(Native(c.expected)));
    }
    // ".." never climbs out of the realm folder.
    EXPECT_FALSE(fs::exists(Native("a")));
}

TEST_F(RealmPathTest, FailedCreationGivesEmptyPathAndStops) {
    // The realm folder cannot be made: no sub-folder either.
    os::sys::Fail(os::sys::Call::Mkdir, EACCES);
    EXPECT_EQ(PathOf("/broken/a/b"), "<empty>");
    EXPECT_FALSE(fs::exists(Native("blocked")));

    // The second sub-folder cannot be made: the first stays, the third is never tried.
    os::sys::Fail(os::sys::Call::Mkdir, ENOSPC, 3);
    // Mkdir calls are counted from the realm folder. Call 1 makes "up", call 2 makes "up/a", and
    // call 3 ("up/a/b") fails. The whole result is then empty, and "up/a/b/c" is never attempted.
    EXPECT_EQ(PathOf("/photos/a/b/c"), "<empty>");
    EXPECT_TRUE(fs::is_directory(Native("up/a")));
    EXPECT_FALSE(fs::exists(Native("up/a/b")));
}

TEST_F(RealmPathTest, SubFolderDepthIsLimited) {
    std::string deep = "/photos";
    std::string relative = "up";
    // Builds a request exactly kMaxSubFolders deep, the largest depth still accepted.
    for (int i = 0; i < RealmList::kMaxSubFolders; ++i) {
        deep += "/d";
        relative += "/d";
    }
    // The trailing "/./" adds no depth because dot and empty segments are dropped before the
    // count.
    EXPECT_EQ(PathOf(deep + "/./"), Windows(relative));
    EXPECT_EQ(PathOf(deep + "/e"), "<empty>");
    EXPECT_FALSE(fs::exists(Native(relative + "/e")));
    // Nothing at all is created for a request that asks too much.
    EXPECT_EQ(PathOf("/broken" + deep.substr(7) + "/e"), "<empty>");
    // deep.substr(7) removes "/photos" so that the same too-deep tail is asked of "broken". The
    // absence of "blocked" shows that the depth is checked before any folder is made.
    EXPECT_FALSE(fs::exists(Native("blocked")));
}

TEST_F(RealmPathTest, FolderMadeByAnotherConnectionIsSuccess) {
    // Eight connections of one realm ask for the same new folders at once.
    for (int round = 0; round < 20; ++round) {
        const std::string request = "/photos/r" + std::to_string(round) + "/x/y";
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        // The shared ready counter makes all eight threads spin until every one has started, so
        // their GetPath calls overlap. Each round uses a fresh "r<n>" folder so that creation
        // really happens. A thread that finds a folder already made by another must still get a
        // path, so failures must stay 0.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ready.fetch_add(1);
                while (ready.load() < 8)
                    std::this_thread::yield();
                if (!m_list->GetPath(request).Components()) failures.fetch_add(1);
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0) << request;
    }
}

// -------------------------------------------------------------- IP decision

TEST(RealmIPDecision, DecisionTable) {
    // The default realm denies one address. "open" holds a forward range and a backwards one.
    // "closed" denies everything but allows one address.
    clsUploadRealm fallback = Realm("default");
    fallback.m_vecDenyIPs = {Single("10.9.9.9")};
    clsUploadRealm open = Realm("open");
    open.m_vecDenyIPs = {Range("10.0.0.1", "10.0.0.255"), Range("10.1.0.9", "10.1.0.1")};
    clsUploadRealm closed = Realm("closed");
    closed.m_vecDenyIPs = {AllAddresses()};
    closed.m_vecAllowIPs = {Single("192.168.1.7")};
    const RealmListPtr plain = RealmList::Make({open, closed, fallback});

    // This is a copy of the fallback, so it keeps the name "default", and its deny-all now governs
    // every realm in the strict list.
    clsUploadRealm denyAllDefault = fallback;
    denyAllDefault.m_vecDenyIPs = {AllAddresses(), Single("172.16.0.1")};
    denyAllDefault.m_vecAllowIPs = {Single("192.168.1.5")};
    clsUploadRealm cancels = Realm("cancels");
    cancels.m_vecAllowIPs = {AllAddresses()};
    cancels.m_vecDenyIPs = {Single("172.16.0.2")};
    const RealmListPtr strict =
        RealmList::Make({open, closed, cancels, Realm("bare"), denyAllDefault});

    // A list with no realm named "default", so an unknown realm has nothing to be judged by.
    const RealmListPtr noDefault = RealmList::Make({open, closed});

    const struct {
        const RealmListPtr* list;
        const char* path;
        const char* address;
        bool allowed;
        const char* why;
    } cases[] = {
        {&strict, "/closed", "0.0.0.0", true, "address 0"},
        {&noDefault, "/nobody", "10.0.0.7", true, "unknown realm, no default realm"},
        {&plain, "/nobody", "10.0.0.7", true, "unknown realm, default realm denies nothing of it"},
        {&plain, "/nobody", "10.9.9.9", false, "unknown realm gets the default realm's deny list"},
        {&strict, "/nobody", "8.8.8.8", false, "unknown realm gets the default realm's deny-all"},
        {&strict, "/nobody", "192.168.1.5", true, "... and its allow list"},
        {&plain, "/closed", "192.168.1.7", true, "deny-all, in the realm's allow list"},
        {&strict, "/closed", "192.168.1.5", true, "deny-all, in the default realm's allow list"},
        {&plain, "/closed", "127.0.0.1", true, "deny-all, loopback"},
        {&plain, "/closed", "192.168.1.8", false, "deny-all, nothing matches"},
        {&strict, "/bare", "8.8.8.8", false, "default realm's deny-all applies to a bare realm"},
        {&strict, "/bare", "127.0.0.1", true, "... except loopback"},
        {&strict, "/open", "192.168.1.5", true, "default realm's allow entry"},
        {&strict, "/cancels", "8.8.8.8", true, "allow-all cancels the default realm's deny-all"},
        {&strict, "/cancels", "172.16.0.2", false, "... the realm's own deny entries still count"},
        {&strict, "/cancels", "172.16.0.1", false, "... and the default realm's non-all ones"},
        {&plain, "/open", "10.0.0.200", false, "no deny-all, in the realm's deny range"},
        {&plain, "/open", "10.0.0.1", false, "range bounds are inclusive"},
        {&plain, "/open", "10.0.0.255", false, "range bounds are inclusive"},
        {&plain, "/open", "10.0.1.1", true, "outside the range"},
        {&plain, "/open", "10.1.0.5", true, "a range written backwards matches nothing"},
        {&plain, "/open", "10.9.9.9", false, "no deny-all, in the default realm's deny list"},
        {&plain, "/default", "10.9.9.9", false, "the default realm judged by itself"},
        {&plain, "/open", "8.8.8.8", true, "no deny-all, nothing matches"},
    };
    // The numeric and the text forms of the check must give the same answer on every row.
    for (const auto& c : cases) {
        EXPECT_EQ((*c.list)->IsAddressAllowed(c.path, IP(c.address)), c.allowed)
            << c.path << " " << c.address << ": " << c.why;
        EXPECT_EQ((*c.list)->IsIPAllowed(c.path, c.address), c.allowed)
            << c.path << " " << c.address << ": " << c.why;
    }
    // A peer address text that does not parse is allowed.
    EXPECT_TRUE(strict->IsIPAllowed("/closed", "::1"));
    // An empty peer text does not parse and is allowed. The next line shows that the same realm
    // does deny a parsable outside address, so the allow comes from the failed parse.
    EXPECT_TRUE(strict->IsIPAllowed("/closed", ""));
    EXPECT_FALSE(strict->IsIPAllowed("/closed", "8.8.8.8"));
}

// ------------------------------------------------------------------ scripts

class RecordingScriptHost : public clsScriptHost {
public:
    // Each call is recorded as its arguments joined with '|', so a test compares one vector. The
    // existence check returns the canned answer.
    std::string DoFMPScriptExists(const std::string& database, const std::string& script) override {
        checks.push_back(database + "|" + script);
        return answer;
    }
    std::string AddScript(const std::string& name, const std::string& database,
                          const std::string& script, const std::string& parameter) override {
        queued.push_back(name + "|" + database + "|" + script + "|" + parameter);
        // An empty result is returned for each queued script. RunRealmScript's effect is observed
        // only through the queued strings and the notify count.
        return std::string();
    }
    void NotifyHostScriptQueued() override { ++notified; }

    std::string answer;
    std::vector<std::string> checks;
    std::vector<std::string> queued;
    int notified = 0;
};

// The database and the script are each taken from the realm when set, and otherwise from the
// default realm, matched here as "Default" regardless of case. An unknown realm uses both values
// from the default. The database is checked first, so a realm lacking both reports the database
// message.
TEST(RealmScripts, EffectiveScriptFallsBackPerValue) {
    clsUploadRealm own = Realm("own");
    own.m_strDatabase = "Photos.fp7";
    own.m_strScript = "Store";
    clsUploadRealm dbOnly = Realm("dbonly");
    dbOnly.m_strDatabase = "Other";
    clsUploadRealm fallback = Realm("Default");
    fallback.m_strDatabase = "Main";
    fallback.m_strScript = "Upload";
    const RealmListPtr withDefault = RealmList::Make({own, dbOnly, Realm("bare"), fallback});
    clsUploadRealm halfDefault = fallback;
    halfDefault.m_strScript.clear();
    const RealmListPtr withHalfDefault = RealmList::Make({own, dbOnly, Realm("bare"), halfDefault});
    const RealmListPtr withoutDefault = RealmList::Make({own, dbOnly, Realm("bare")});

    const struct {
        const RealmListPtr* list;
        const char* path;
        bool runs;
        const char* check; // the answer of CheckRealmScript; "?" = the host was asked
        const char* pair;  // what the host was asked, or what was queued
    } cases[] = {
        {&withDefault, "/own", true, "?", "Photos.fp7|Store"},
        {&withDefault, "/dbonly", true, "?", "Other|Upload"},
        {&withDefault, "/bare", true, "?", "Main|Upload"},
        {&withDefault, "/nobody", true, "?", "Main|Upload"},
        {&withHalfDefault, "/bare", false, "No script has been defined for this realm.", ""},
        {&withoutDefault, "/dbonly", false, "No script has been defined for this realm.", ""},
        {&withoutDefault, "/bare", false, "No database has been defined for this realm.", ""},
        {&withoutDefault, "/nobody", false, "No database has been defined for this realm.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingScriptHost host;
        // A non-empty canned answer lets the test tell that the host's reply was passed through
        // unchanged.
        host.answer = "Missing Script Name.";
        EXPECT_EQ((*c.list)->RealmRunsScript(c.path), c.runs);
        const std::string answer = (*c.list)->CheckRealmScript(c.path, host);
        if (std::string(c.check) == "?") {
            EXPECT_EQ(answer, "Missing Script Name.");
            EXPECT_EQ(host.checks, std::vector<std::string>{c.pair});
        } else {
            EXPECT_EQ(answer, c.check);
            EXPECT_TRUE(host.checks.empty());
        }
    }
    RecordingScriptHost host;
    // With an empty host answer and both values present, the check returns an empty string.
    EXPECT_EQ(withDefault->CheckRealmScript("/own", host), "");
}

// The queued name is the realm's stored spelling ("Bare", not the path's "bare"), with the
// default's database filled in and an empty parameter. The host is notified once per queued
// script. An unknown realm queues nothing, even though the effective-script test gives it the
// default's pair.
TEST(RealmScripts, RunRealmScriptQueuesUnderTheRealmsName) {
    clsUploadRealm fallback = Realm("default");
    fallback.m_strDatabase = "Main";
    fallback.m_strScript = "Upload";
    clsUploadRealm own = Realm("Own");
    own.m_strScript = "Store";
    const RealmListPtr list = RealmList::Make({Realm("Bare"), own, fallback});

    RecordingScriptHost host;
    list->RunRealmScript("/bare/sub", host);
    list->RunRealmScript("/own", host);
    list->RunRealmScript("/nobody", host); // nothing is queued for an unknown realm
    EXPECT_EQ(host.queued, (std::vector<std::string>{"Bare|Main|Upload|", "Own|Main|Store|"}));
    EXPECT_EQ(host.notified, 2);
}

// ----------------------------------------------------------------- snapshot

// The server's use: one holder swapped under a lock while connections take a
// snapshot each and query it. Every snapshot a reader sees must be whole: its
// realm and its default realm agree on the generation they were made for.
TEST(RealmSnapshot, SwapWhileEightThreadsQuery) {
    // Every value in one generation carries that generation's number: admin tag, file count and
    // database "db"+tag. A reader can therefore detect a mix of two generations.
    auto makeList = [](int generation) {
        const std::string tag = std::to_string(generation);
        RealmVector realms;
        for (int i = 0; i < 8; ++i) {
            clsUploadRealm realm = Realm("r" + std::to_string(i));
            realm.m_strSysAdmin = tag;
            realm.m_iMaxFileCount = generation;
            realm.m_vecDenyIPs = {Single("10.0.0.1")};
            realms.push_back(realm);
        }
        clsUploadRealm fallback = Realm("default");
        fallback.m_strSysAdmin = tag;
        fallback.m_strDatabase = "db" + tag;
        fallback.m_strScript = "s";
        realms.push_back(fallback);
        return RealmList::Make(std::move(realms));
    };

    std::mutex lock;
    // The lock guards only the pointer. Readers copy it under the lock and query the copy without
    // it.
    RealmListPtr current = makeList(0);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, running{0};
    std::atomic<long> queries{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            const std::string path = "/r" + std::to_string(t) + "/sub";
            running.fetch_add(1);
            while (!stop.load()) {
                RealmListPtr snapshot;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    snapshot = current;
                }
                const std::string admin = snapshot->GetSysAdmin(path);
                const int64_t count = snapshot->GetMaxFileCount(path);
                std::string database, script;
                snapshot->EffectiveScript(path, database, script);
                if (admin.empty() || std::to_string(count) != admin || database != "db" + admin ||
                    snapshot->GetSysAdmin("/default") != admin ||
                    snapshot->IsIPAllowed(path, "10.0.0.1") ||
                    !snapshot->IsIPAllowed(path, "10.0.0.2"))
                    torn.fetch_add(1);
                queries.fetch_add(1);
            }
        });

    // The swaps overlap the queries however the threads are scheduled: they
    // begin once every reader runs and go on until the readers have queried
    // as often as there were swaps.
    while (running.load() < 8)
        std::this_thread::yield();
    // The loop makes at least 2000 swaps and keeps going until the readers have made 2000 queries.
    for (int generation = 1; generation <= 2000 || queries.load() < 2000; ++generation) {
        // The new list is built before the lock is taken. After the swap, next holds the old list
        // and is destroyed after the guard, outside the lock.
        RealmListPtr next = makeList(generation);
        std::lock_guard<std::mutex> guard(lock);
        current.swap(next);
    }
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
    // At least one query proves the readers actually ran against the swapped lists.
    EXPECT_GT(queries.load(), 0);
}

} // namespace
