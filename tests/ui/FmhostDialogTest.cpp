// The plug-in's start-up message through the real host program: a real
// window under a private Xvfb, a line on standard error without a display.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "tests/platform/ui/XvfbSupport.h"
#include "tests/support/TestEnv.h"

#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fs = std::filesystem;

namespace {

const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

// A listening socket on a free loopback port, so the plug-in's automatic
// start finds the port taken.
class HeldPort {
public:
    HeldPort() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 1) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot hold a port");
        m_port = ntohs(a.sin_port);
    }
    ~HeldPort() { close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct HostRun {
    pid_t pid = -1;
    fs::path out, err;
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

class FmhostDialogTest : public ::testing::Test {
protected:
    FmhostDialogTest() {
        fs::create_directories(m_dir.path() / "app");
        fs::create_directories(m_dir.path() / "config");
        fs::create_directories(m_dir.path() / "state");
        std::ofstream(m_dir.path() / "registry.txt")
            << "[SOFTWARE\\Mxr!\\Corvesta]\nAutoStartServer=1\nPort=" << m_port.port()
            << "\nMaxConn=5\n";
    }

    HostRun Start(const std::string& command, const std::string& display) {
        std::vector<std::string> args{CORVESTA_FMHOST,
                                      "--plugin",
                                      CORVESTA_PLUGIN,
                                      "--app-folder",
                                      (m_dir.path() / "app").string(),
                                      command};
        if (command == "eval") args.push_back("1");
        std::vector<std::string> env{"CORVESTA_REGISTRY=" +
                                         (m_dir.path() / "registry.txt").string(),
                                     "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                                     "XDG_STATE_HOME=" + (m_dir.path() / "state").string(),
                                     "CORVESTA_DRIVES=", "PATH=/usr/bin:/bin"};
        if (!display.empty()) env.push_back("DISPLAY=" + display);
        for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        HostRun run;
        run.out = m_dir.path() / (command + ".out");
        run.err = m_dir.path() / (command + ".err");
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        for (auto& e : env)
            envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }

    testenv::TempDir m_dir;
    HeldPort m_port;
};

TEST_F(FmhostDialogTest, WithoutADisplayTheStartUpMessageGoesToStandardError) {
    HostRun run = Start("eval", "");
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = testenv::ReadFile(run.err);
    EXPECT_NE(err.find("Could not create Message Dialog!\n"), std::string::npos) << err;
    EXPECT_NE(err.find("The Corvesta Server could not be automatically started:\n\nThe Server "
                       "Connection could not "
                       "be created; check the Port.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(testenv::ReadFile(run.out), "1\n");
}

TEST_F(FmhostDialogTest, ConfigureSendsThePreferencesMessage) {
    HostRun run = Start("configure", "");
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = testenv::ReadFile(run.err);
    // Without a display the configuration dialog cannot be made; that is said
    // on standard error, after the start-up message, and the host goes on.
    const size_t startup = err.rfind("Could not create Message Dialog!\n");
    ASSERT_NE(startup, std::string::npos) << err;
    EXPECT_NE(err.find("Could not create configuration dialog!\n", startup), std::string::npos)
        << err;
}

// The first mapped top-level window on the display, waiting at most ~20 s.
Window WaitForWindow(Display* d, int& w, int& h) {
    for (int i = 0; i < 400; ++i) {
        Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &root, &parent, &children, &n)) {
            for (unsigned k = 0; k < n; ++k) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, children[k], &a) && a.map_state == IsViewable &&
                    a.width > 50) {
                    const Window found = children[k];
                    w = a.width;
                    h = a.height;
                    XFree(children);
                    return found;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

TEST_F(FmhostDialogTest, UnderXTheStartUpMessageIsARealDialog) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    HostRun run = Start("eval", server.name());
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    int w = 0, h = 0;
    const Window window = WaitForWindow(d, w, h);
    ASSERT_NE(window, 0u) << testenv::ReadFile(run.err);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let it draw
    XImage* image = XGetImage(d, window, 0, 0, w, h, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            o[0] = (p >> 16) & 0xFF;
            o[1] = (p >> 8) & 0xFF;
            o[2] = p & 0xFF;
        }
    XDestroyImage(image);
    fs::create_directories(kPngFolder);
    EXPECT_TRUE(SavePng(kPngFolder + "/fmhost-startup-message.png", rgb.data(), w, h));
    // The text row and the button row both hold drawing.
    EXPECT_GT(PixelsUnlike(rgb, w, 14, 14, w - 28, 16, 2, 2), 20);
    EXPECT_GT(PixelsUnlike(rgb, w, 14, h - 36, w - 28, 22, 2, 2), 20);

    // The close box: the plug-in goes on and the host ends normally.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = testenv::ReadFile(run.err);
    EXPECT_EQ(err.find("Could not create Message Dialog!"), std::string::npos) << err;
    EXPECT_EQ(testenv::ReadFile(run.out), "1\n");
}

} // namespace
