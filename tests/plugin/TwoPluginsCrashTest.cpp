// Both plug-in files in one process, loaded by the host program's own code:
// whichever opens first and whichever closes first, a fault inside a function
// of a file still loaded answers the crash text and the host lives on, a fault
// outside every guard still reaches the host's own handler, and once both are
// closed the host's handlers are exactly those it had.
//
// The fault inside CorvestaFM5 comes from the host: its database lookup
// answers a record in memory that cannot be read, and the plug-in reads the
// path from it. The fault inside CorvestaFM7 comes from the test build's Port
// worker, which faults on request.
#include "platform/fmx/HostSide.h"
#include "platform/host/OlderHost.h"
#include "platform/host/Plugin.h"
#include "tests/support/FaultHelpers.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The host's own handler: a fault that reaches it is counted and jumps back
// to where the test caused it.
sigjmp_buf* g_hostJump = nullptr;
volatile sig_atomic_t g_hostFaults = 0;

void HostHandler(int, siginfo_t*, void*) {
    g_hostFaults = g_hostFaults + 1;
    if (g_hostJump) siglongjmp(*g_hostJump, 1);
    _exit(70); // a fault the test did not cause
}

// True when a fault outside every plug-in guard reaches the host's handler.
bool HostTakesAFaultOutsideTheGuards() {
    sigjmp_buf jump;
    const sig_atomic_t before = g_hostFaults;
    g_hostJump = &jump;
    if (sigsetjmp(jump, 1) == 0) faults::NullWrite();
    g_hostJump = nullptr;
    return g_hostFaults == before + 1;
}

// A page that cannot be read, handed out as the record of an open database.
void* g_unreadable = nullptr;
FMX5_Database UnreadableDatabase(const unsigned char*) {
    return static_cast<FMX5_Database>(g_unreadable);
}

enum class File { FM7, FM5 };

const char* Name(File file) {
    return file == File::FM7 ? "CorvestaFM7" : "CorvestaFM5";
}

class TwoPlugins : public ::testing::Test {
protected:
    TwoPlugins()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_app("CORVESTA_APP_FOLDER", (m_dir.path() / "app").string()),
          m_drives("CORVESTA_DRIVES", ""), m_display("DISPLAY", std::nullopt) {
        fs::create_directories(m_dir.path() / "app" / "Extensions");
        fs::create_directories(m_dir.path() / "app" / "System");
        fmxhost::ResetHost();
        fmhost::older::Reset();
        g_unreadable = mmap(nullptr, static_cast<size_t>(getpagesize()), PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        struct sigaction host {};
        host.sa_sigaction = HostHandler;
        host.sa_flags = SA_SIGINFO;
        sigemptyset(&host.sa_mask);
        for (size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &host, &m_before[i]);
    }
    ~TwoPlugins() override {
        m_fm7.reset();
        m_fm5.reset();
        for (size_t i = 0; i < std::size(kFaultSignals); ++i)
            sigaction(kFaultSignals[i], &m_before[i], nullptr);
        munmap(g_unreadable, static_cast<size_t>(getpagesize()));
        fmhost::older::Reset();
        fmxhost::ResetHost();
    }

    static std::string Path(File file) {
        return file == File::FM7 ? CORVESTA_FM7_PROBE : CORVESTA_FM5;
    }
    std::unique_ptr<fmhost::Plugin>& Slot(File file) { return file == File::FM7 ? m_fm7 : m_fm5; }

    void Open(File file) {
        auto plugin = std::make_unique<fmhost::Plugin>(Path(file));
        if (file == File::FM7)
            ASSERT_EQ(plugin->Init(80, 1), 50);
        else
            ASSERT_EQ(plugin->Init(17, 0), 17);
        Slot(file) = std::move(plugin);
    }
    // Shutdown and dlclose; the file must be gone from the process, or its
    // handler could not be shown not to be called any more.
    void Close(File file) {
        Slot(file)->Shutdown();
        Slot(file).reset();
        void* still = dlopen(Path(file).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << Name(file) << " stayed loaded";
        if (still) dlclose(still);
    }

    std::string Call(File file, const std::string& name, const std::string& text) {
        fmhost::Plugin& plugin = *Slot(file);
        const std::optional<uint32_t> index = plugin.FindOldStyle(name);
        if (!index) return "no function " + name;
        return plugin.External(*index, text);
    }
    // Faults inside a function of `file`; answers what the function answered.
    std::string FaultInside(File file) {
        if (file == File::FM7) return Call(file, "Cvst-Port", "segv");
        FMX5_CallBlock* block = fmhost::older::Block();
        const FMX5_FindDatabaseProc lookup = block->findDatabase;
        block->findDatabase = UnreadableDatabase;
        const std::string answer = Call(file, "Cvst-File-GetPathToDB", "Sales");
        block->findDatabase = lookup;
        return answer;
    }
    std::string CrashText(File file) const {
        const std::string log =
            (m_dir.path() / "state" / "Corvesta" / "Corvesta Crash Log.txt").string();
        return file == File::FM7
                   ? "ERROR: DoExternal: Crash Log Generated: " + log
                   : "ERROR: DoExternal: Crash Log Generated for function: FileGetPathToDB: " + log;
    }
    // A fault inside a function of `file` answers the crash text, and the
    // file keeps answering.
    void ExpectGuarded(File file) {
        SCOPED_TRACE(Name(file));
        EXPECT_EQ(FaultInside(file), CrashText(file));
        EXPECT_EQ(Call(file, "Cvst-Version", ""), "Corvesta v.1.0.0");
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_app, m_drives, m_display;
    struct sigaction m_before[std::size(kFaultSignals)]{};
    std::unique_ptr<fmhost::Plugin> m_fm7, m_fm5;
};

TEST_F(TwoPlugins, EachGuardHoldsWhicheverFileOpensAndClosesFirst) {
    struct Order {
        File openFirst, closeFirst;
    };
    for (const Order order : {Order{File::FM7, File::FM7}, Order{File::FM7, File::FM5},
                              Order{File::FM5, File::FM5}, Order{File::FM5, File::FM7}}) {
        SCOPED_TRACE(std::string(Name(order.openFirst)) + " opened first, " +
                     Name(order.closeFirst) + " closed first");
        const File openSecond = order.openFirst == File::FM7 ? File::FM5 : File::FM7;
        const File remaining = order.closeFirst == File::FM7 ? File::FM5 : File::FM7;
        Open(order.openFirst);
        Open(openSecond);
        ASSERT_TRUE(m_fm7 && m_fm5);
        ExpectGuarded(File::FM7);
        ExpectGuarded(File::FM5);
        EXPECT_TRUE(HostTakesAFaultOutsideTheGuards());

        Close(order.closeFirst);
        ExpectGuarded(remaining);
        EXPECT_TRUE(HostTakesAFaultOutsideTheGuards());

        Close(remaining);
        for (const int sig : kFaultSignals) {
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(reinterpret_cast<void*>(now.sa_sigaction),
                      reinterpret_cast<void*>(HostHandler))
                << "signal " << sig;
        }
        EXPECT_TRUE(HostTakesAFaultOutsideTheGuards());
    }
}

} // namespace
