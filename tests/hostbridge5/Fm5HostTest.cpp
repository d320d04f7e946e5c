// CorvestaFM5 loaded into the host program's own code, as an older host
// loads it: init by host version, a second init without shutdown, every
// server, realm, field and Version handler called by name with its exact
// answer, both plug-in files loaded into one process one after the other,
// uploads handed to their realm's script by idle level and host version, and
// the messages the build does not handle.
#include "platform/host/Host.h"
#include "platform/host/HostText.h"
#include "platform/host/OlderHost.h"
#include "tests/e2e/Processes.h"
#include "tests/support/Ports.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/mman.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::FreePort;

class Fm5Host : public ::testing::Test {
protected:
    Fm5Host()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_drives("CORVESTA_DRIVES", ""), m_display("DISPLAY", std::nullopt),
          m_locale("LC_ALL", "C"), m_app("CORVESTA_APP_FOLDER", std::nullopt) {
        fmhost::older::Reset();
        // Below host version 50 the plug-in folder, which holds the realm file, is "System".
        fs::create_directories(App() / "System");
        m_options.plugin = CORVESTA_FM5;
        m_options.appFolder = App();
        m_options.errors = &m_errors;
    }
    ~Fm5Host() override { fmhost::older::Reset(); }
    fs::path App() const { return m_dir.path() / "app"; }

    std::unique_ptr<fmhost::Host> Start(std::optional<int16_t> version = std::nullopt) {
        m_options.version = version;
        auto host = std::make_unique<fmhost::Host>(m_options);
        EXPECT_EQ(host->plugin().interface(), fmhost::Interface::Older);
        EXPECT_EQ(host->Init(), 17);
        return host;
    }
    static std::string Call(fmhost::Host& host, const std::string& name, const std::string& text) {
        return fmhost::Utf16ToUtf8(host.Evaluate(
            fmhost::Utf8ToUtf16("External(\"Cvst-" + name + "\"; \"" + text + "\")")));
    }
    struct Case {
        std::string name, text, answer;
    };
    static void Expect(fmhost::Host& host, const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(Call(host, c.name, c.text), c.answer) << c.name << "(" << c.text << ")";
    }
    std::string DebugLogPath() const {
        return (m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt").string();
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_drives, m_display, m_locale, m_app;
    std::ostringstream m_errors;
    fmhost::HostOptions m_options;
};

TEST_F(Fm5Host, ServerRealmAndFieldHandlersAnswerTheirTexts) {
    auto host = Start();
    const std::string port = std::to_string(FreePort());
    const std::string realm =
        "<realm name=\\\"photos\\\"><path>C:" + (m_dir.path() / "photos").string() +
        "</path></realm>";
    Expect(*host,
           {
               {"StopServer", "", "Server Stopped."},
               {"Port", "abc", "Port set to 8080"},
               {"Port", "-5", "Port set to 8080"},
               {"Port", "0", "Port cleared."}, // a lone "0" reads as empty text
               {"Port", " 0", "Port set to 0"},
               {"Port", " ", "Port cleared."},
               {"Port", " " + port + " ", "Port set to " + port},
               {"StartServer", "a=\\\"open",
                "ERROR: StartServer: Error parsing parameters: Ending Quote not Found for Variable "
                "named a."},
               {"StartServer", "", "Server Started on port: " + port},
               {"StartServer", "",
                "ERROR: StartServer: The server has already been started on port: " + port},
               {"Port", "9000",
                "ERROR: Port: You cannot change the port when the server is running. Stop the "
                "server and try again."},
               {"GetFieldValue", "",
                "ERROR: GetFieldValue: You must specify which field value to retrieve."},
               {"GetFieldValue", "note", "ERROR: GetFieldValue: There is no client connected."},
               {"SetResultURL", " ", "ERROR: SetResultURL: You must specify the Result URL."},
               {"SetResultURL", "http://x.test/",
                "ERROR: SetResultURL: There is no client connected."},
               {"ReleaseClient", "", "ERROR: ReleaseClient: There is no client connected."},
               {"DefineRealmXML", realm, "Realm XML Loaded."},
               {"DeleteRealm", "",
                "ERROR: DeleteRealm: You must specify the name of the Realm to Delete."},
               {"DeleteRealm", "nowhere",
                "ERROR: DeleteRealm: No Realm exists with the name \"nowhere\"."},
               {"DeleteRealm", " PHOTOS ", "Realm Deleted."},
               {"DeleteRealm", "photos",
                "ERROR: DeleteRealm: No Realm exists with the name \"photos\"."},
               {"StopServer", "", "Server Stopped."},
               {"StopServer", "", "Server Stopped."},
               {"Port", "70000", "Port set to 70000"},
               {"StartServer", "", "ERROR: StartServer: Port is invalid: 70000"},
           });
    // The realm file was written by DefineRealmXML and again by DeleteRealm.
    const std::string file = testenv::ReadFile(App() / "System" / "Corvesta_Realms.xml");
    EXPECT_NE(file.find("<Corvesta>"), std::string::npos);
    EXPECT_EQ(file.find("photos"), std::string::npos) << file;
    host->Close();
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(Fm5Host, StartServerTakesItsLimitsFromThePreferences) {
    WriteFile(m_dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=0\nPort=0\n");
    auto host = Start();
    Expect(*host, {{"StartServer", "",
                    "ERROR: StartServer: Max Connections needs to at least be set to 1."}});
    host->Close();
    WriteFile(m_dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=3\nPort=\"x\"\n");
    host = Start();
    // A mistyped value reads as absent: the default port 8080 stands, and
    // the override of 0 leaves it in place.
    Expect(*host, {{"Port", " 0", "Port set to 0"}, {"Port", "", "Port cleared."}});
    host->Close();
    const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("Port=8080"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MaxConn=3"), std::string::npos) << saved;
}

TEST_F(Fm5Host, VersionAnswersEachModeWithItsText) {
    auto host = Start();
    const std::string version = "Corvesta v.1.0.0";
    Expect(
        *host,
        {
            {"Version", "", version},
            {"Version", "whatever", version},
            {"Version", "AUTOUPDATE", "1.0000"},
            {"Version", "auto update", "1.0000"},
            {"Version", " DEBUG FILE", version}, // not trimmed: unknown
            {"Version", "DEBUG ON", "Debug mode is now set to ALERT."},
            {"Version", "debug alert", "Debug mode is now set to ALERT."},
            {"Version", "DEBUG OFF", "Debug mode is now OFF."},
            {"Version", "debug file", "Debug mode is now set to FILE; Location=" + DebugLogPath()},
            {"Version", "DEBUG OFF", "Debug mode is now OFF; File Location=" + DebugLogPath()},
            {"Version", "DEBUG BOTH",
             "Debug mode is now set to BOTH; File Location=" + DebugLogPath()},
            {"Version", "DEBUG OFF", "Debug mode is now OFF; File Location=" + DebugLogPath()},
            {"Version", "DISABLECHARCONV", "Character Conversions disabled."},
            {"Version", "ENABLECHARCONV ISO-2022-JP",
             "Character Conversions enabled; using ISO-2022-JP"},
            {"Version", "enablecharconv iso-8859-2",
             "Character Conversions enabled; using ISO-8859-2"},
            {"Version", "ENABLECHARCONV ISO-8859-1",
             "Character Conversions enabled; using ISO-8859-1"},
            {"Version", "ENABLECHARCONV", "Character Conversions enabled; using ISO-8859-1"},
            {"Version", "CONFIGURE", version},
        });
    // CONFIGURE saved the preferences at once.
    EXPECT_NE(testenv::ReadFile(m_dir.path() / "registry.txt").find("CharConvType2=0"),
              std::string::npos);
    const std::string log = testenv::ReadFile(DebugLogPath());
    EXPECT_NE(log.find("*** Windows"), std::string::npos) << log;
    EXPECT_NE(log.find("File DateTime Stamp:  "), std::string::npos) << log;
    host->Close();
}

TEST_F(Fm5Host, EnablingConversionOnAGreekLocalePicksTheGreekPairAndAnswersTheVersion) {
    testenv::ScopedEnv greek("LC_ALL", "el_GR.UTF-8");
    auto host = Start();
    Expect(*host, {{"Version", "DISABLECHARCONV", "Character Conversions disabled."},
                   {"Version", "ENABLECHARCONV", "Corvesta v.1.0.0"}});
    host->Close();
    const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("DisableCharConv=0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("CharConvType2=3"), std::string::npos) << saved;
}

TEST_F(Fm5Host, InitAcceptsHostVersionsFourTo255) {
    for (const auto& [version, answer] : std::vector<std::pair<int16_t, int32_t>>{
             {3, -1}, {4, 17}, {17, 17}, {50, 17}, {255, 17}, {256, -1}, {-1, -1}}) {
        m_options.version = version;
        fmhost::Host host(m_options);
        EXPECT_EQ(host.Init(), answer) << version;
        host.Close();
    }
}

TEST_F(Fm5Host, ASecondInitWithoutShutdownEndsTheFirstServer) {
    auto host = Start();
    const std::string port = std::to_string(FreePort());
    Expect(*host, {{"Port", port, "Port set to " + port},
                   {"StartServer", "", "Server Started on port: " + port}});
    EXPECT_EQ(host->plugin().Init(17, 1), 17);
    // The new object starts with no override, and the port is free again.
    Expect(*host, {{"Port", port, "Port set to " + port},
                   {"StartServer", "", "Server Started on port: " + port},
                   {"StopServer", "", "Server Stopped."}});
    host->Close();
}

TEST_F(Fm5Host, BothPluginFilesLoadIntoOneProcessOneAfterTheOther) {
    for (int round = 0; round < 2; ++round) {
        {
            fmhost::HostOptions options = m_options;
            options.plugin = CORVESTA_FM7;
            fmhost::Host fm7(options);
            EXPECT_EQ(fm7.plugin().interface(), fmhost::Interface::Current);
            EXPECT_EQ(fm7.Init(), fmhost::kInitAccepted);
            EXPECT_EQ(fmhost::Utf16ToUtf8(fm7.Evaluate(u"External(\"Cvst-Version\"; \"\")")),
                      "Corvesta v.1.0.0");
            fm7.Close();
        }
        auto fm5 = Start();
        Expect(*fm5, {{"Version", "", "Corvesta v.1.0.0"}});
        fm5->Close();
    }
}

// A handler put over the crash guard's by someone else, which may still call
// the guard's: the plug-in file that leaves then stays mapped.
void ForeignFaultHandler(int) {}

bool Mapped(const std::string& path) {
    return testenv::ReadFile("/proc/self/maps").find(path) != std::string::npos;
}

// A load after an unload starts as a first load: nothing of the load before
// it (the debug mode "DEBUG FILE" set by Version, a file call that failed on
// the host thread, the preferences message) reaches it, whether the loader
// unmapped the file or kept it mapped because a handler was put over the
// crash guard's. A kept file is a copy, so that it stays mapped under a name
// of its own. The next load's mode is a first load's: CorvestaFM7 takes it
// from the preferences' DebugMode (absent), CorvestaFM5 starts it off.
TEST_F(Fm5Host, ALoadAfterAnUnloadStartsAsAFirstLoad) {
    struct Row {
        std::string plugin;
        std::optional<int16_t> version;
        int32_t accepted;
        bool kept;
    };
    const std::string missing = "C:" + (m_dir.path() / "nothing.txt").string();
    int copies = 0;
    for (const Row& row : {Row{CORVESTA_FM7, std::nullopt, fmhost::kInitAccepted, false},
                           Row{CORVESTA_FM7, std::nullopt, fmhost::kInitAccepted, true},
                           Row{CORVESTA_FM5, 17, 17, false}, Row{CORVESTA_FM5, 17, 17, true}}) {
        SCOPED_TRACE(row.plugin + (row.kept ? ", kept mapped" : ", unmapped"));
        m_options.plugin = row.plugin;
        m_options.version = row.version;
        if (row.kept) {
            m_options.plugin =
                (m_dir.path() / ("kept" + std::to_string(++copies) + ".fmx")).string();
            fs::copy_file(row.plugin, m_options.plugin);
        }
        struct sigaction before {};
        sigaction(SIGSEGV, nullptr, &before);
        {
            fmhost::Host host(m_options);
            ASSERT_EQ(host.Init(), row.accepted);
            EXPECT_EQ(Call(host, "Version", "DEBUG FILE"),
                      "Debug mode is now set to FILE; Location=" + DebugLogPath());
            EXPECT_NE(Call(host, "File-Delete", missing).find(": File does not exist."),
                      std::string::npos);
            host.Preferences();
            if (row.kept) {
                struct sigaction foreign {};
                foreign.sa_handler = ForeignFaultHandler;
                sigaction(SIGSEGV, &foreign, nullptr);
            }
            host.Close();
        }
        sigaction(SIGSEGV, &before, nullptr);
        EXPECT_EQ(Mapped(m_options.plugin), row.kept);
        ASSERT_TRUE(fs::remove(DebugLogPath()));

        fmhost::Host host(m_options);
        ASSERT_EQ(host.Init(), row.accepted);
        EXPECT_EQ(Call(host, "Version", "DEBUG OFF"), "Debug mode is now OFF.");
        host.Close();
        EXPECT_FALSE(fs::exists(DebugLogPath()));
    }
}

// The mappings of one file made inaccessible for a while, so that whatever
// reaches into the file meanwhile faults at once instead of only when it
// happens to meet the unmapping. The fault is noted (the first address) and
// mended (every mapping gets its access back), and the thread that faulted
// goes on. A fault anywhere else goes to the handler that was there before.
// Lowered again, and the handler put back, when the fence goes.
class FileFence {
public:
    explicit FileFence(const std::string& path) : m_path(fs::canonical(path).string()) {
        struct sigaction fence {};
        fence.sa_sigaction = OnFault;
        fence.sa_flags = SA_SIGINFO;
        sigemptyset(&fence.sa_mask);
        sigaction(SIGSEGV, &fence, &s_before);
    }
    ~FileFence() {
        Lower();
        sigaction(SIGSEGV, &s_before, nullptr);
    }
    FileFence(const FileFence&) = delete;
    FileFence& operator=(const FileFence&) = delete;

    // Every mapping of the file becomes inaccessible; false when the file is
    // not mapped (or has more mappings than are kept).
    bool Raise() {
        s_count = 0;
        s_touched = 0;
        std::istringstream maps(testenv::ReadFile("/proc/self/maps"));
        for (std::string line; std::getline(maps, line);) {
            if (line.size() < m_path.size() ||
                line.compare(line.size() - m_path.size(), m_path.size(), m_path) != 0)
                continue;
            unsigned long from = 0, to = 0;
            char access[5] = {};
            if (s_count == kMaxMappings ||
                std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, access) != 3) {
                s_count = 0; // nothing raised, nothing to lower
                return false;
            }
            s_mappings[s_count++] = {from, to,
                                     (access[0] == 'r' ? PROT_READ : 0) |
                                         (access[1] == 'w' ? PROT_WRITE : 0) |
                                         (access[2] == 'x' ? PROT_EXEC : 0)};
        }
        if (s_count == 0) return false;
        for (size_t i = 0; i < s_count; ++i)
            mprotect(reinterpret_cast<void*>(s_mappings[i].from),
                     s_mappings[i].to - s_mappings[i].from, PROT_NONE);
        return true;
    }
    // Where the file was first reached while raised, as an offset into its
    // first mapping; empty when it never was.
    std::string Touched() const {
        const uintptr_t address = s_touched.load();
        if (address == 0) return {};
        std::ostringstream text;
        text << "0x" << std::hex << address - s_mappings[0].from;
        return text.str();
    }

private:
    struct Mapping {
        uintptr_t from, to;
        int access;
    };
    static constexpr size_t kMaxMappings = 16;

    // Every mapping gets its access back.
    static void Lower() {
        for (size_t i = 0; i < s_count; ++i)
            mprotect(reinterpret_cast<void*>(s_mappings[i].from),
                     s_mappings[i].to - s_mappings[i].from, s_mappings[i].access);
    }

    static void OnFault(int signal, siginfo_t* info, void* context) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (size_t i = 0; i < s_count; ++i) {
            if (address < s_mappings[i].from || address >= s_mappings[i].to) continue;
            uintptr_t none = 0;
            s_touched.compare_exchange_strong(none, address);
            Lower();
            return;
        }
        // Not the fence's: the handler before it takes the fault, as though
        // the fence were not there.
        if (s_before.sa_flags & SA_SIGINFO) {
            if (s_before.sa_sigaction) return s_before.sa_sigaction(signal, info, context);
        } else if (s_before.sa_handler != SIG_DFL && s_before.sa_handler != SIG_IGN) {
            return s_before.sa_handler(signal);
        }
        sigaction(SIGSEGV, &s_before, nullptr); // faults again, as before
    }

    const std::string m_path;
    // Read by the handler on any thread; written only while nothing can fault.
    static inline Mapping s_mappings[kMaxMappings];
    static inline size_t s_count = 0;
    static inline std::atomic<uintptr_t> s_touched{0};
    static inline struct sigaction s_before {};
};

// Threads that the plug-in did not start, each after a file call that failed
// on it, end around an unload: nothing of the file may run at a thread's end,
// since the file may be gone by then.
//  - Fenced: the threads end while the file is still mapped but cannot be
//    reached; a thread's end that runs the file's code (or reads what is
//    mapped of it) is seen every time, wherever the unmapping would have
//    fallen.
//  - During: the threads end while the file is really unmapped, their ends
//    spread over the time an unload took before.
//  - After: the threads end once the file is gone; it must be gone then,
//    which nothing registered for a thread's exit allows.
TEST_F(Fm5Host, ThreadsThatEndDuringOrAfterAnUnloadRunNothingOfTheFile) {
    enum class End { Fenced, During, After };
    struct Row {
        End end;
        int loads;
        const char* name;
    };
    constexpr int kThreads = 16;
    const std::string missing = "C:" + (m_dir.path() / "nothing.txt").string();
    const std::u16string call = fmhost::Utf8ToUtf16("Cvst_File_Delete(\"" + missing + "\")");
    m_options.plugin = CORVESTA_FM7;
    // An unload's time, for the next one's spread; capped, so that a slow
    // machine does not spread the next ends wider and wider.
    std::chrono::microseconds spread{1000};
    constexpr std::chrono::microseconds kWidest{20000};
    for (const Row& row : {Row{End::Fenced, 3, "ending while the file cannot be reached"},
                           Row{End::During, 30, "ending during the unload"},
                           Row{End::After, 3, "ending after the unload"}}) {
        SCOPED_TRACE(row.name);
        for (int load = 0; load < row.loads; ++load) {
            fmhost::Host host(m_options);
            ASSERT_EQ(host.Init(), fmhost::kInitAccepted);
            std::mutex lock;
            std::condition_variable changed;
            int called = 0;
            bool go = false;
            std::atomic<int> failedAsMissing{0};
            const std::chrono::microseconds thisSpread = spread;
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i)
                threads.emplace_back([&, i, thisSpread] {
                    try {
                        // The evaluator, as the plug-in's own threads call it:
                        // the host's other calls are the host thread's.
                        const std::string answer =
                            fmhost::Utf16ToUtf8(host.evaluator().Evaluate(call));
                        if (answer.find("File does not exist") != std::string::npos)
                            ++failedAsMissing;
                    } catch (...) {
                        // Counted as not failed: the expectation below says so.
                    }
                    std::unique_lock guard(lock);
                    ++called;
                    changed.notify_all();
                    changed.wait(guard, [&] { return go; });
                    guard.unlock();
                    // The ends are spread over the time an unload took before;
                    // busy threads, more than the cores, are preempted anywhere.
                    const auto end = std::chrono::steady_clock::now() + thisSpread * i / kThreads;
                    while (std::chrono::steady_clock::now() < end) {
                    }
                });
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return called == kThreads; });
            }
            EXPECT_EQ(failedAsMissing.load(), kThreads);
            const auto release = [&] {
                std::lock_guard guard(lock);
                go = true;
                changed.notify_all();
            };
            const auto joinAll = [&] {
                for (std::thread& thread : threads)
                    thread.join();
            };
            switch (row.end) {
            case End::Fenced: {
                // After shutdown nothing of the plug-in runs any more, on any
                // thread, until the unload.
                host.Shutdown();
                FileFence fence(CORVESTA_FM7);
                const bool raised = fence.Raise();
                release();
                joinAll();
                EXPECT_TRUE(raised) << "the file's mappings were not found";
                EXPECT_EQ(fence.Touched(), "")
                    << "a thread's end reached into the file at that offset";
                break;
            }
            case End::During: {
                // Shutdown first, so that the ends fall on the unmapping itself.
                host.Shutdown();
                release();
                const auto started = std::chrono::steady_clock::now();
                host.Close();
                spread = std::min(kWidest, std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - started));
                joinAll();
                break;
            }
            case End::After:
                host.Close();
                EXPECT_FALSE(Mapped(CORVESTA_FM7)); // the threads are released all the same
                release();
                joinAll();
                break;
            }
            host.Close();
            EXPECT_FALSE(Mapped(CORVESTA_FM7));
            if (HasFailure()) return;
        }
    }
}

} // namespace

namespace {

// The stored conversion settings as init reads them and shutdown writes them
// back (the locale is "C": the detected type is 0).
TEST_F(Fm5Host, PreferencesReadTheConversionTypeAndKeepTheRest) {
    struct Row {
        std::string stored, savedType, savedDisable;
    };
    const std::vector<Row> rows = {
        {"", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType=2\n", "CharConvType2=10", "DisableCharConv=0"},
        {"CharConvType=3\n", "CharConvType2=7", "DisableCharConv=0"},
        {"CharConvType=9\n", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType2=9\nCharConvType=2\n", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType2=10\n", "CharConvType2=10", "DisableCharConv=0"},
        {"CharConvType2=5\n", "CharConvType2=5", "DisableCharConv=0"},
        {"DisableCharConv=1\nCharConvType2=8\n", "CharConvType2=-1", "DisableCharConv=1"},
        {"CharConvType2=\"two\"\n", "CharConvType2=0", "DisableCharConv=0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        WriteFile(m_dir.path() / "registry.txt",
                  "[SOFTWARE\\Mxr!\\Corvesta]\nTimeout=60\n" + row.stored);
        auto host = Start();
        host->Close();
        const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
        EXPECT_NE(saved.find(row.savedType + "\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find(row.savedDisable + "\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Timeout=60\n"), std::string::npos) << saved;
        // The older value is read, never written.
        EXPECT_EQ(saved.find("CharConvType=") != std::string::npos,
                  row.stored.find("CharConvType=") != std::string::npos);
    }
}

} // namespace

namespace {

std::string WindowsForm(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

size_t CallsOf(const std::string& service) {
    size_t n = 0;
    for (const fmhost::older::ServiceCall& call : fmhost::older::Calls())
        n += call.service == service ? 1 : 0;
    return n;
}

// Uploads through the plug-in's own server, with the host's idle messages
// sent from the test.
class Fm5HostUploads : public Fm5Host {
protected:
    // A realm "intake" that runs `script` of `database`.
    void RealmRuns(const std::string& database, const std::string& script) {
        WriteFile(App() / "System" / "Corvesta_Realms.xml",
                  "<Corvesta>\r\n  <defaultpath>" + WindowsForm(m_dir.path() / "uploads") +
                      "</defaultpath>\r\n  <defaultallowip>127.0.0.1</defaultallowip>\r\n"
                      "  <realm name=\"intake\">\r\n    <path>" +
                      WindowsForm(m_dir.path() / "uploads" / "intake") +
                      "</path>\r\n    <resulturl>http://example.test/done</resulturl>\r\n"
                      "    <database>" +
                      database + "</database>\r\n    <script>" + script +
                      "</script>\r\n  </realm>\r\n</Corvesta>\r\n");
    }
    // A realm "intake" whose script Uploads/Process runs `steps`, and whose
    // browsers are sent on to a result page once released.
    void IntakeRealm(const std::string& steps) {
        RealmRuns("Uploads", "Process");
        fs::create_directories(App() / "Databases" / "Uploads");
        WriteFile(App() / "Databases" / "Uploads" / "Process.calc", steps);
    }
    // Starts the server on a free port and answers the port.
    int StartServer(fmhost::Host& host) {
        const int port = FreePort();
        Expect(host, {{"Port", std::to_string(port), "Port set to " + std::to_string(port)},
                      {"StartServer", "", "Server Started on port: " + std::to_string(port)}});
        return port;
    }
    std::unique_ptr<e2e::Curl> Upload(int port, const std::string& note) {
        return std::make_unique<e2e::Curl>(
            m_dir.path(),
            std::vector<std::string>{"-F", "note=" + note,
                                     "http://127.0.0.1:" + std::to_string(port) + "/intake"});
    }
    // One idle message at `level`, then the scripts it asked for.
    static void Idle(fmhost::Host& host, uint8_t level) {
        host.plugin().Idle(level);
        host.RunQueuedScripts();
    }
    // Idles at `level` until `done` holds; false when it never did.
    template <typename Done> static bool IdleUntil(fmhost::Host& host, uint8_t level, Done done) {
        for (int i = 0; i < 4000; ++i) {
            Idle(host, level);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static void ExpectSentOn(e2e::Curl& curl) {
        const e2e::CurlResult result = curl.Finish();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u) << result.out;
    }
};

// The script logs the upload's note and leaves the browser waiting. The first
// upload is current while its script runs; the second, finished meanwhile,
// waits in the queue until ReleaseClient; then an idle above level 0 hands
// it over and queues its script, which only a level-0 idle starts.
TEST_F(Fm5HostUploads, OneUploadAtATimeIsHandedOverAtAnyLevelAndItsScriptStartsAtLevelZero) {
    IntakeRealm("AppendLine(\"log.txt\"; External(\"Cvst-GetFieldValue\"; \"note\"))\n");
    auto host = Start();
    const int port = StartServer(*host);
    fmhost::older::ClearCalls();

    auto first = Upload(port, "first");
    ASSERT_TRUE(IdleUntil(*host, 0, [&] { return host->ScriptRuns().size() == 1; }));
    const size_t lookups = CallsOf("findScript");
    auto second = Upload(port, "second");
    // Its two checks (request line and end) are answered at level-0 idles.
    ASSERT_TRUE(IdleUntil(*host, 0, [&] { return CallsOf("findScript") >= lookups + 2; }));
    for (int i = 0; i < 40; ++i) {
        Idle(*host, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Call(*host, "GetFieldValue", "note"), "first");
    EXPECT_EQ(host->ScriptRuns().size(), 1u);
    EXPECT_EQ(CallsOf("scriptQueued"), 1u);

    Expect(*host, {{"ReleaseClient", "", "Client Released."}});
    ExpectSentOn(*first);
    ASSERT_TRUE(
        IdleUntil(*host, 2, [&] { return Call(*host, "GetFieldValue", "note") == "second"; }));
    EXPECT_EQ(CallsOf("scriptQueued"), 2u);
    for (uint8_t level : {1, 2, 255})
        Idle(*host, level);
    EXPECT_EQ(CallsOf("performScript"), 1u);
    EXPECT_EQ(host->ScriptRuns().size(), 1u);

    Idle(*host, 0);
    EXPECT_EQ(CallsOf("performScript"), 2u);
    EXPECT_EQ(host->ScriptRuns(), (std::vector<std::string>{"Uploads/Process", "Uploads/Process"}));
    EXPECT_EQ(testenv::ReadFile(App() / "Databases" / "Uploads" / "log.txt"), "first\nsecond\n");
    Expect(*host, {{"ReleaseClient", "", "Client Released."}});
    ExpectSentOn(*second);
    host->Close();
    EXPECT_EQ(m_errors.str(), "");
}

// Below host version 50 the lookups find the script and perform starts it;
// the notice that a script was queued is sent from version 16 on.
TEST_F(Fm5HostUploads, ScriptsStartBelowVersion50AndTheQueuedNoticeComesFrom16) {
    IntakeRealm("AppendLine(\"log.txt\"; External(\"Cvst-ReleaseClient\"; \"\"))\n");
    for (const auto& [version, notices] :
         std::vector<std::pair<int16_t, size_t>>{{12, 0}, {15, 0}, {16, 1}, {49, 1}}) {
        SCOPED_TRACE(version);
        auto host = Start(version);
        const int port = StartServer(*host);
        fmhost::older::ClearCalls();
        auto upload = Upload(port, "n");
        EXPECT_TRUE(IdleUntil(*host, 0, [&] { return host->ScriptRuns().size() == 1; }));
        ExpectSentOn(*upload);
        EXPECT_EQ(CallsOf("performScript"), 1u);
        EXPECT_EQ(CallsOf("scriptQueued"), notices);
        for (const fmhost::older::ServiceCall& call : fmhost::older::Calls()) {
            if (call.service == "scriptQueued") {
                EXPECT_EQ(call.detail, "Mxru");
            }
        }
        host->Close();
    }
    EXPECT_EQ(m_errors.str(), "");
}

// Messages 2, 6 and 7 reach the entry point; nothing answers them, nothing
// is logged and no host service is called, and the plug-in goes on.
TEST_F(Fm5Host, MessagesTwoSixAndSevenAreLeftUnanswered) {
    auto host = Start();
    Expect(*host, {{"Version", "DEBUG FILE",
                    "Debug mode is now set to FILE; Location=" + DebugLogPath()}});
    const std::string log = testenv::ReadFile(DebugLogPath());
    fmhost::older::ClearCalls();
    constexpr intptr_t kPreset = 0x5EED;
    for (uint8_t message : {2, 6, 7})
        EXPECT_EQ(host->plugin().OtherMessage(message, kPreset), kPreset) << int(message);
    EXPECT_TRUE(fmhost::older::Calls().empty());
    EXPECT_EQ(testenv::ReadFile(DebugLogPath()), log);
    Expect(*host, {{"Version", "", "Corvesta v.1.0.0"}});
    host->Close();
    EXPECT_EQ(m_errors.str(), "");
}

} // namespace

namespace {

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::vector<std::string> DetailsOf(const std::string& service) {
    std::vector<std::string> details;
    for (const fmhost::older::ServiceCall& call : fmhost::older::Calls())
        if (call.service == service) details.push_back(call.detail);
    return details;
}

// Scripts through the older host with the debug log on, for the lines the
// script check and the script start leave.
class Fm5HostScripts : public Fm5HostUploads {
protected:
    std::unique_ptr<fmhost::Host> StartWithLog() {
        auto host = Start();
        Expect(*host, {{"Version", "DEBUG FILE",
                        "Debug mode is now set to FILE; Location=" + DebugLogPath()}});
        return host;
    }
    std::string Log() const { return testenv::ReadFile(DebugLogPath()); }
};

// The check asks the host for the names exactly as the realm gives them, an
// extension included, and answers what is missing; the browser sees that
// answer on the script problem page.
TEST_F(Fm5HostScripts, TheScriptCheckAsksForTheNamesAsGivenAndAnswersWhatIsMissing) {
    fs::create_directories(App() / "Databases" / "Uploads");
    WriteFile(App() / "Databases" / "Uploads" / "Process.calc",
              "AppendLine(\"log.txt\"; External(\"Cvst-ReleaseClient\"; \"\"))\n");
    struct Row {
        std::string database, script;
        std::vector<std::string> databasesAsked, scriptsAsked;
        std::string answer; // empty: both exist
    };
    const std::vector<Row> rows = {
        {"Archive", "Process", {"Archive"}, {}, "Database \"Archive\" does not exist."},
        {"Uploads",
         "Missing",
         {"Uploads"},
         {"Uploads/Missing"},
         "Script \"Missing\" does not exist in Database \"Uploads\"."},
        // The extension stays on the name asked for; this host finds the
        // database without it.
        {"Uploads.fp5", "Process", {"Uploads.fp5"}, {"Uploads/Process"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.database + " / " + row.script);
        RealmRuns(row.database, row.script);
        auto host = StartWithLog();
        const int port = StartServer(*host);
        fmhost::older::ClearCalls();
        auto upload = Upload(port, "n");
        const std::string result = "DoFMPScriptExists: Result: " + row.answer + "\r";
        if (row.answer.empty()) {
            ASSERT_TRUE(IdleUntil(*host, 0, [&] { return host->ScriptRuns().size() == 1; }));
            ExpectSentOn(*upload);
        } else {
            ASSERT_TRUE(IdleUntil(*host, 0, [&] { return Occurrences(Log(), result) == 1; }));
            const e2e::CurlResult answer = upload->Finish();
            EXPECT_EQ(answer.out.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u)
                << answer.out;
            EXPECT_NE(answer.out.find("There was a problem with the database or script for this "
                                      "realm: " +
                                      row.answer),
                      std::string::npos)
                << answer.out;
        }
        const std::string log = Log();
        EXPECT_NE(log.find("DoFMPScriptExists: Checking for script \"" + row.script +
                           "\" in db \"" + row.database + "\"\r"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(result), std::string::npos) << log;
        // A found script is checked twice: at the request line and at the end.
        const size_t checks = row.answer.empty() ? 2 : 1;
        std::vector<std::string> databases, scripts;
        for (size_t i = 0; i < checks; ++i) {
            databases.insert(databases.end(), row.databasesAsked.begin(), row.databasesAsked.end());
            scripts.insert(scripts.end(), row.scriptsAsked.begin(), row.scriptsAsked.end());
        }
        // The start looks both up once more.
        if (row.answer.empty()) {
            databases.push_back(row.database);
            scripts.push_back(row.scriptsAsked.front());
        }
        EXPECT_EQ(DetailsOf("findDatabase"), databases);
        EXPECT_EQ(DetailsOf("findScript"), scripts);
        host->Close();
        fs::remove(DebugLogPath());
    }
    EXPECT_EQ(m_errors.str(), "");
}

// A script whose start fails is tried at 21 level-0 idles, each failure
// logged with its reason, then given up; the browser is answered then.
TEST_F(Fm5HostScripts, AStartThatFailsIsTriedTwentyOneTimesThenGivenUp) {
    const fs::path script = App() / "Databases" / "Uploads" / "Process.calc";
    struct Row {
        std::string line;
        std::function<void()> fault; // set once the script is queued
        size_t performs;
    };
    const std::vector<Row> rows = {
        {"DoFMPScript: couldn't call script", [] { fmhost::older::PerformAnswersFalse(true); }, 21},
        {"DoFMPScript: couldn't get db handle", [] { fmhost::older::LookupsAnswerZero(true); }, 0},
        {"DoFMPScript: couldn't get script handle", [&] { fs::remove(script); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        fmhost::older::Reset();
        IntakeRealm("AppendLine(\"log.txt\"; \"ran\")\n");
        auto host = StartWithLog();
        const int port = StartServer(*host);
        fmhost::older::ClearCalls();
        auto upload = Upload(port, "n");
        ASSERT_TRUE(IdleUntil(*host, 0, [&] { return CallsOf("scriptQueued") == 1; }));
        row.fault();
        const std::string givenUp = "ProcessFMPScripts: failure: giving up";
        ASSERT_TRUE(IdleUntil(*host, 0, [&] { return Occurrences(Log(), givenUp) == 1; }));
        const e2e::CurlResult answer = upload->Finish();
        EXPECT_EQ(answer.out.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << answer.out;
        EXPECT_NE(answer.out.find("FileMaker could not start the script \"Process\" in the "
                                  "database \"Uploads\"."),
                  std::string::npos)
            << answer.out;
        const std::string log = Log();
        EXPECT_EQ(Occurrences(log, row.line), 21u) << log;
        EXPECT_EQ(Occurrences(log, "ProcessFMPScripts: failed to call script"), 21u) << log;
        EXPECT_GT(log.find(givenUp), log.rfind(row.line)) << log;
        EXPECT_EQ(Occurrences(log, "DoFMPScript: called script"), 0u) << log;
        EXPECT_EQ(CallsOf("performScript"), row.performs);
        EXPECT_TRUE(host->ScriptRuns().empty());
        // Later idles try nothing more.
        for (int i = 0; i < 3; ++i)
            Idle(*host, 0);
        EXPECT_EQ(Occurrences(Log(), row.line), 21u);
        host->Close();
        fs::remove(DebugLogPath());
    }
    EXPECT_EQ(m_errors.str(), "");
}

} // namespace
