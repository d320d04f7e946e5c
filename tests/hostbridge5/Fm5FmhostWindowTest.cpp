// CorvestaFM5 through the host program under a private Xvfb: loaded, its
// server started and stopped, and unloaded, it makes no window, since nothing
// in this build shows its status window and hiding it at the end does nothing.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "tests/e2e/Processes.h"
#include "tests/platform/ui/XvfbSupport.h"

namespace {

using namespace e2e;

TEST(Fm5FmhostWindow, LoadingAndUnloadingUnderADisplayMakesNoWindow) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    testenv::TempDir dir;
    fs::create_directories(dir.path() / "app" / "System");
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    // Every top-level window any client makes or maps is reported here.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);

    const std::string port = std::to_string(FreePorts(1)[0]);
    const pid_t host =
        Spawn({CORVESTA_FMHOST, "--plugin", CORVESTA_FM5, "--app-folder",
               (dir.path() / "app").string(), "eval", "External(\"Cvst-Port\"; \"" + port + "\")",
               "External(\"Cvst-StartServer\"; \"\")", "External(\"Cvst-StopServer\"; \"\")"},
              Environment({{"CORVESTA_REGISTRY", (dir.path() / "registry.txt").string()},
                           {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                           {"XDG_STATE_HOME", (dir.path() / "state").string()},
                           {"CORVESTA_DRIVES", ""},
                           {"DISPLAY", server.name()}}),
              dir.path() / "host.out", dir.path() / "host.err");
    ASSERT_GT(host, 0);
    const std::optional<int> status = WaitFor(host, std::chrono::seconds(60));
    if (!status) KillGroup(host);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir.path() / "host.out"),
              "Port set to " + port + "\nServer Started on port: " + port + "\nServer Stopped.\n");
    EXPECT_EQ(ReadFile(dir.path() / "host.err"), "");

    XSync(d, False);
    std::vector<int> events;
    while (XPending(d)) {
        XEvent e{};
        XNextEvent(d, &e);
        if (e.type == CreateNotify || e.type == MapNotify) events.push_back(e.type);
    }
    XCloseDisplay(d);
    EXPECT_EQ(events, std::vector<int>{}) << "windows made or mapped";
}

} // namespace
