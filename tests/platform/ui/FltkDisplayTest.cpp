// The toolkit's display in a process whose first try to open it failed: it
// is tried again, at most once a second, and kept once open. A program of its
// own, as no earlier test of the process may have opened the display.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "platform/ui/fltk/FltkBackend.h"
#include "tests/platform/ui/XvfbSupport.h"
#include "tests/support/TestEnv.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A display number no server holds (no socket, no lock file).
std::string DisplayNobodyServes() {
    for (int n = 4000;; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
}

TEST(FltkDisplay, AFailedOpenIsTriedAgainAtMostOnceASecondAndSuccessIsKept) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    testenv::ScopedEnv display("DISPLAY", DisplayNobodyServes());
    const auto tried = Clock::now();
    EXPECT_FALSE(ui::FltkBackend::DisplayAvailable());

    // The display comes up. Asked again at once, the answer stands.
    setenv("DISPLAY", server.name().c_str(), 1);
    bool open = ui::FltkBackend::DisplayAvailable();
    if (Clock::now() - tried < std::chrono::milliseconds(900)) {
        EXPECT_FALSE(open);
    }
    // A while later it is tried again, and opens; never within the second.
    auto openedAt = Clock::now();
    while (!open && Clock::now() - tried < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open = ui::FltkBackend::DisplayAvailable();
        openedAt = Clock::now();
    }
    ASSERT_TRUE(open);
    EXPECT_GE(openedAt - tried, std::chrono::seconds(1));
    EXPECT_LT(openedAt - tried, std::chrono::seconds(3));

    // Once open it serves for good, whatever DISPLAY says later.
    unsetenv("DISPLAY");
    EXPECT_TRUE(ui::FltkBackend::DisplayAvailable());
}

} // namespace
