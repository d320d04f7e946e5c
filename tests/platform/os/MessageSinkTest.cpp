// Messages shown without a window: one line on stderr, in UTF-8, where a CR,
// the system's line end, shows as the pilcrow instead of sending the terminal
// back to the line's start.
#include "platform/os/MessageSink.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// What ShowMessage writes to stderr while no sink is installed.
std::string ShownOnStderr(const std::string& text) {
    testenv::TempDir dir;
    const std::string file = dir.str() + "/stderr";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    os::ShowMessage(text);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return testenv::ReadFile(file);
}

TEST(MessageSink, WithoutASinkAMessageIsALineOnStderrWithItsLineEndsShown) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain", "plain\n"},
        {"Adding new field: comment=first\rsecond",
         "Adding new field: comment=first\xC2\xB6second\n"},
        {"a\r\nb", "a\xC2\xB6\nb\n"},
        {"caught an error\nA Crash Log File was created",
         "caught an error\nA Crash Log File was created\n"},
        {"Ren\xE9\x80", "Ren\xC3\xA9\xE2\x82\xAC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ShownOnStderr(c.text), c.shown);
    }
    std::vector<std::string> taken;
    os::SetMessageSink([&](const std::string& text) { taken.push_back(text); });
    EXPECT_EQ(ShownOnStderr("a\rb"), "");
    os::SetMessageSink({});
    EXPECT_EQ(taken, std::vector<std::string>{"a\rb"});
}

// A thread's messages are shown until the condition it gave way to holds,
// then noted; a thread that always gives way notes every one. Other threads
// are not affected.
TEST(MessageSink, AThreadsMessagesGiveWayOnceItsConditionHolds) {
    std::vector<std::string> shown, noted;
    os::SetMessageSink([&](const std::string& text) { shown.push_back(text); });
    os::SetNoteSink([&](const std::string& text) { noted.push_back(text); });
    std::atomic<bool> stopping{false};
    std::thread([&] {
        os::ShowMessage("no condition");
        os::MessagesGiveWayWhen(&stopping);
        os::ShowMessage("before");
        stopping = true;
        EXPECT_TRUE(os::MessagesGiveWay());
        os::ShowMessage("after");
        os::MessagesGiveWayWhen(nullptr);
        os::ShowMessage("let go");
        os::MessagesAlwaysGiveWay();
        os::ShowMessage("always");
    }).join();
    EXPECT_FALSE(os::MessagesGiveWay()) << "only the thread that asked gives way";
    os::ShowMessage("this thread");
    os::SetMessageSink({});
    os::SetNoteSink({});
    EXPECT_EQ(shown, (std::vector<std::string>{"no condition", "before", "let go", "this thread"}));
    EXPECT_EQ(noted, (std::vector<std::string>{"after", "always"}));
}

} // namespace
