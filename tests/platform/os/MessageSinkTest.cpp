// Messages shown without a window: one line on stderr, in UTF-8, where a CR,
// the system's line end, shows as the pilcrow instead of sending the terminal
// back to the line's start.
#include "platform/os/MessageSink.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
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

} // namespace
