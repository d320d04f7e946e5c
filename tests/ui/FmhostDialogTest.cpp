// The plug-in's start-up message and its alert-mode debug lines through the
// real host program: real windows under a private Xvfb, lines on standard
// error without a display.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "tests/platform/ui/XvfbSupport.h"
#include "tests/support/Ports.h"
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace fs = std::filesystem;

namespace {

const std::string kPngFolder = std::string(CORVESTA_BINARY_DIR) + "/tests/png";

using testsupport::HeldPort;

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

    HostRun Start(const std::string& command, const std::string& display,
                  const std::vector<std::string>& calculations = {"1"},
                  const std::string& plugin = CORVESTA_PLUGIN) {
        std::vector<std::string> args{
            CORVESTA_FMHOST, "--plugin", plugin, "--app-folder", (m_dir.path() / "app").string(),
            command};
        if (command != "configure")
            args.insert(args.end(), calculations.begin(), calculations.end());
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
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(GrabRgb(d, window, 0, 0, w, h, rgb));
    fs::create_directories(kPngFolder);
    EXPECT_TRUE(SavePng(kPngFolder + "/fmhost-startup-message.png", rgb.data(), w, h));
    // The text row and the button row both hold drawing.
    EXPECT_GT(PixelsUnlike(rgb, w, 14, 14, w - 28, 16, 2, 2), 20);
    EXPECT_GT(PixelsUnlike(rgb, w, 14, h - 36, w - 28, 22, 2, 2), 20);

    // The close box: the plug-in goes on and the host ends normally.
    SendCloseBox(d, window);
    XFlush(d);
    XCloseDisplay(d);
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = testenv::ReadFile(run.err);
    EXPECT_EQ(err.find("Could not create Message Dialog!"), std::string::npos) << err;
    EXPECT_EQ(testenv::ReadFile(run.out), "1\n");
}

// Windows of the host come and go while the test looks at them: a request
// about one that just went away fails, and only that request.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The message boxes on the display, the toolkit's own, which the host's thread
// shows, and those of other threads, on connections of their own, followed
// through the root window's structure events: a window id of a connection
// that closed is used again by the next, so ids alone cannot tell boxes apart.
struct Box {
    Window id = 0;
    bool hostThread = false;
    bool answered = false;
    std::chrono::steady_clock::time_point pressed{};
};

class BoxWatcher {
public:
    explicit BoxWatcher(Display* d) : m_d(d) {
        XSetErrorHandler(&IgnoreXError);
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        // Those mapped before the events were asked for.
        Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &root, &parent, &children, &n))
            for (unsigned k = 0; k < n; ++k)
                Mapped(children[k]);
        if (children) XFree(children);
    }
    // Takes the events that arrived; answers the open boxes, oldest first.
    std::vector<Box> Open() {
        while (XPending(m_d)) {
            XEvent e{};
            XNextEvent(m_d, &e);
            if (e.type == MapNotify) Mapped(e.xmap.window);
            if (e.type == UnmapNotify) Gone(e.xunmap.window);
            if (e.type == DestroyNotify) Gone(e.xdestroywindow.window);
        }
        return m_open;
    }
    // The oldest open box not answered yet (id 0: none).
    Box Fresh(bool hostThread) {
        for (const Box& box : Open())
            if (!box.answered && box.hostThread == hostThread) return box;
        return {};
    }
    // The oldest box answered a while ago that is still open: the toolkit
    // may drop a key that comes the instant its window maps, sooner than any
    // person could press it; such a box is answered again.
    Box Stale() {
        const auto now = std::chrono::steady_clock::now();
        for (const Box& box : Open())
            if (box.answered && now - box.pressed > std::chrono::milliseconds(500)) return box;
        return {};
    }
    bool IsOpen(Window id) {
        const std::vector<Box> open = Open();
        return std::any_of(open.begin(), open.end(), [&](const Box& b) { return b.id == id; });
    }
    void Answer(Window id) {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent e{};
            e.xkey.type = type;
            e.xkey.display = m_d;
            e.xkey.window = id;
            e.xkey.root = DefaultRootWindow(m_d);
            e.xkey.keycode = XKeysymToKeycode(m_d, XK_Return);
            e.xkey.same_screen = True;
            XSendEvent(m_d, id, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(m_d);
        for (Box& box : m_open)
            if (box.id == id) {
                if (!box.answered) ++m_answered;
                box.answered = true;
                box.pressed = std::chrono::steady_clock::now();
            }
    }
    int answered() const { return m_answered; }

private:
    void Mapped(Window w) {
        XWindowAttributes a;
        XClassHint hint{};
        if (!XGetWindowAttributes(m_d, w, &a) || a.map_state == IsUnmapped || a.width <= 50 ||
            !XGetClassHint(m_d, w, &hint))
            return;
        const std::string cls = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        Gone(w);
        if (cls == "FLTK" || cls == "Corvesta") m_open.push_back({w, cls == "FLTK", false});
    }
    void Gone(Window w) {
        std::erase_if(m_open, [w](const Box& b) { return b.id == w; });
    }

    Display* m_d;
    std::vector<Box> m_open;
    int m_answered = 0;
};

// Captures a window of the host to a PNG file; answers whether its text row
// and its button row hold drawing.
bool CaptureBox(Display* d, Window w, const std::string& file) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    std::vector<unsigned char> rgb;
    if (!GrabRgb(d, w, 0, 0, a.width, a.height, rgb)) return false;
    fs::create_directories(kPngFolder);
    SavePng(kPngFolder + "/" + file, rgb.data(), a.width, a.height);
    return PixelsUnlike(rgb, a.width, 14, 14, a.width - 28, 12, 2, 2) > 20 &&
           PixelsUnlike(rgb, a.width, 14, a.height - 36, a.width - 28, 22, 2, 2) > 20;
}

size_t LineCount(const fs::path& file) {
    const std::string text = testenv::ReadFile(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether the child has ended; it is left to be reaped.
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Answers the open boxes `held` does not pick, oldest first and one at a time
// as a person would, until `done` holds; false when `deadline` passed first.
bool AnswerUntil(BoxWatcher& boxes, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& done, const std::function<bool(const Box&)>& held) {
    while (std::chrono::steady_clock::now() < deadline && boxes.answered() < 3000) {
        if (done()) return true;
        if (const Box stale = boxes.Stale(); stale.id && !held(stale)) boxes.Answer(stale.id);
        for (const Box& box : boxes.Open())
            if (!held(box) && !box.answered) {
                boxes.Answer(box.id);
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The oldest open box of a thread other than the host's that `held` does not
// name, left open; the host's boxes are answered meanwhile, never another
// thread's. 0: none came.
Window NextOther(BoxWatcher& boxes, std::chrono::steady_clock::time_point deadline,
                 const std::set<Window>& held) {
    Window id = 0;
    AnswerUntil(
        boxes, deadline,
        [&] {
            for (const Box& box : boxes.Open())
                if (!box.hostThread && !box.answered && !held.count(box.id))
                    return (id = box.id) != 0;
            return false;
        },
        [](const Box& box) { return !box.hostThread; });
    return id;
}

// An upload of the file `name` of `folder` with curl; its answer's status
// code goes to `name`.out.
std::unique_ptr<testsupport::Child> Upload(const fs::path& folder, const char* name, int port) {
    const fs::path path = folder / name;
    return std::make_unique<testsupport::Child>(
        std::vector<std::string>{"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                                 "file=@" + path.string() + ";filename=" + name,
                                 "http://127.0.0.1:" + std::to_string(port) + "/"},
        path.string() + ".out", path.string() + ".err");
}

TEST_F(FmhostDialogTest, UnderXEachAlertLineIsABoxTheCallWaitsForAndTheFileLineFollows) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    std::ofstream(m_dir.path() / "registry.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\n";
    const fs::path log = m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt";
    HostRun run =
        Start("eval", server.name(), {"Cvst_Version(\"DEBUG BOTH\")", "Cvst_Version(\"\")"});
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    BoxWatcher boxes(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (boxes.answered() < 200 && std::chrono::steady_clock::now() < deadline) {
        if (const Box stale = boxes.Stale(); stale.id) boxes.Answer(stale.id);
        const Box box = boxes.Fresh(true);
        if (!box.id) {
            ASSERT_EQ(boxes.Fresh(false).id, 0u) << "every line comes from the host's thread";
            if (Ended(run.pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        size_t open = 0;
        for (const Box& b : boxes.Open())
            open += b.answered ? 0 : 1;
        EXPECT_EQ(open, 1u) << "one box at a time";
        if (boxes.answered() == 0) {
            // The first line after the switch: the call has not answered.
            EXPECT_EQ(testenv::ReadFile(run.out), "");
            bool captured = false;
            for (int i = 0; i < 200 && !captured; ++i) {
                captured = CaptureBox(d, box.id, "fmhost-alert-box.png");
                if (!captured) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(captured);
        }
        // Both modes: each line reaches the file once its box is closed.
        EXPECT_EQ(LineCount(log), static_cast<size_t>(boxes.answered()));
        boxes.Answer(box.id);
    }
    XCloseDisplay(d);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_GE(boxes.answered(), 10);
    const std::string out = testenv::ReadFile(run.out);
    EXPECT_EQ(out.rfind("Debug mode is now set to BOTH", 0), 0u) << out;
    EXPECT_NE(out.find("\nCorvesta v.1.0.0\n"), std::string::npos) << out;
    // The shutdown's last line comes after the dialogs are gone: it goes to
    // standard error, and to the file.
    const std::string err = testenv::ReadFile(run.err);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "<<== PluginShutdown\n") << err;
    EXPECT_EQ(LineCount(log), static_cast<size_t>(boxes.answered()) + 1);
}

TEST_F(FmhostDialogTest, WithoutADisplayAlertLinesGoToStandardError) {
    std::ofstream(m_dir.path() / "registry.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\n";
    HostRun run = Start("eval", "", {"Cvst_Version(\"DEBUG ALERT\")", "Cvst_Version(\"\")"});
    EXPECT_EQ(run.Wait(), 0);
    const std::string err = testenv::ReadFile(run.err);
    EXPECT_NE(err.find("\n==>> VersionCallback\nStarting DoVersion Function\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("\n<<== PluginShutdown\n"), std::string::npos) << err;
}

// A realm file whose default realm keeps uploads from the loopback address in
// a folder of the test and sends the browser on to a result page.
// `realms` are further realm elements.
void WriteRealms(const fs::path& app, const fs::path& uploads,
                 const std::string& folderName = "Extensions", const std::string& realms = "") {
    fs::create_directories(app / folderName);
    fs::create_directories(uploads);
    std::string folder = "C:" + uploads.string();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    std::ofstream(app / folderName / "Corvesta_Realms.xml")
        << "<Corvesta>\r\n  <defaultpath>" << folder
        << "</defaultpath>\r\n"
           "  <defaultallowip>127.0.0.1</defaultallowip>\r\n"
           "  <defaultresulturl>http://example.test/done</defaultresulturl>\r\n"
        << realms << "</Corvesta>\r\n";
}

// The last line of the debug log file, without its time.
std::string LastLine(const fs::path& log) {
    std::string text = testenv::ReadFile(log);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t start = text.rfind('\n');
    const std::string line = start == std::string::npos ? text : text.substr(start + 1);
    return line.size() > 9 ? line.substr(9) : "";
}

TEST_F(FmhostDialogTest, UnderXAConnectionsAlertBoxBlocksOnlyThatConnection) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    const int port = testsupport::FreePort();
    std::ofstream(m_dir.path() / "registry.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\n";
    const fs::path uploads = m_dir.path() / "uploads";
    const fs::path log = m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt";
    WriteRealms(m_dir.path() / "app", uploads);
    std::ofstream(m_dir.path() / "a.txt") << "first upload\n";
    std::ofstream(m_dir.path() / "b.txt") << "second upload\n";
    HostRun run = Start(
        "run", server.name(),
        {"Cvst_StartServer(\"" + std::to_string(port) + "\")", "Cvst_Version(\"DEBUG BOTH\")"});
    Display* d = XOpenDisplay(server.name().c_str());
    ASSERT_NE(d, nullptr);
    BoxWatcher boxes(d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Answers every new box but `held`.
    const auto answerUntil = [&](const std::function<bool()>& done, Window held = 0) {
        return AnswerUntil(boxes, deadline, done, [&](const Box& box) { return box.id == held; });
    };
    // Waits for the next box of another thread, answering the host's meanwhile.
    const auto nextOther = [&] { return NextOther(boxes, deadline, {}); };
    // The host's own lines while it switches the mode; then it serves.
    ASSERT_TRUE(answerUntil([&] { return LineCount(run.out) == 2; }));
    EXPECT_EQ(testenv::ReadFile(run.out).rfind("Server Started on port: ", 0), 0u);

    const auto upload = [&](const char* file) { return Upload(m_dir.path(), file, port); };

    // Upload A: its thread's first two lines, each a box of its own
    // (closing one writes its line to the file), then the next.
    auto a = upload("a.txt");
    const Window available = nextOther();
    ASSERT_NE(available, 0u);
    bool captured = false;
    for (int i = 0; i < 200 && !captured; ++i) {
        captured = CaptureBox(d, available, "fmhost-alert-connection.png");
        if (!captured) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(captured);
    boxes.Answer(available);
    const Window creating = nextOther();
    ASSERT_NE(creating, 0u);
    EXPECT_EQ(LastLine(log), "Session Available");
    boxes.Answer(creating);
    const Window heldA = nextOther();
    ASSERT_NE(heldA, 0u);
    EXPECT_EQ(LastLine(log), "Creating a Client");

    // Upload B runs to its end, and the listener thread logs that it joined
    // B's thread (without a box), while A's box stays open.
    auto b = upload("b.txt");
    ASSERT_TRUE(answerUntil(
        [&] {
            return fs::exists(uploads / "b.txt") &&
                   testenv::ReadFile(log).find("Client Disconnect") != std::string::npos;
        },
        heldA));
    EXPECT_EQ(b->Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(testenv::ReadFile(m_dir.path() / "b.txt.out"), "301");
    EXPECT_EQ(testenv::ReadFile(uploads / "b.txt"), "second upload\n");
    EXPECT_FALSE(fs::exists(uploads / "a.txt")) << "A waits for its box";
    EXPECT_TRUE(boxes.IsOpen(heldA));

    // Closing A's box lets A go on.
    boxes.Answer(heldA);
    ASSERT_TRUE(answerUntil([&] { return Ended(a->Pid()); }));
    EXPECT_EQ(a->Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(testenv::ReadFile(m_dir.path() / "a.txt.out"), "301");
    EXPECT_EQ(testenv::ReadFile(uploads / "a.txt"), "first upload\n");

    // The host ends as usual once its shutdown lines are answered.
    kill(run.pid, SIGTERM);
    EXPECT_TRUE(answerUntil([&] { return Ended(run.pid); }));
    XCloseDisplay(d);
    EXPECT_EQ(run.Wait(), 0) << testenv::ReadFile(run.err);
}

// A plug-in file that serves `port` in alert mode alone.
struct AlertRow {
    std::string plugin, realmFolder;
    std::vector<std::string> calculations; // start the server, then alert mode
    size_t answers;                        // lines the host prints for them
    std::string stopServer;                // the calculation that stops the server
};
std::vector<AlertRow> AlertRows(int port) {
    const std::string portText = std::to_string(port);
    return {
        {CORVESTA_PLUGIN,
         "Extensions",
         {"Cvst_StartServer(\"" + portText + "\")", "Cvst_Version(\"DEBUG ALERT\")"},
         2,
         "Cvst_StopServer"},
        {CORVESTA_FM5,
         "System",
         {"External(\"Cvst-Port\"; \"" + portText + "\")", "External(\"Cvst-StartServer\"; \"\")",
          "External(\"Cvst-Version\"; \"DEBUG ALERT\")"},
         3,
         "External(\"Cvst-StopServer\"; \"\")"},
    };
}

// In alert mode alone, with either plug-in file: while one connection's box
// stays open, the listener goes on accepting; a second connection shows its
// own box and a third upload completes once its boxes are answered.
TEST_F(FmhostDialogTest, UnderXAnOpenConnectionBoxNeverStopsAccepting) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    const int port = testsupport::FreePort();
    for (const AlertRow& row : AlertRows(port)) {
        SCOPED_TRACE(row.plugin);
        std::ofstream(m_dir.path() / "registry.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\n";
        const fs::path uploads = m_dir.path() / "uploads";
        fs::remove_all(uploads);
        WriteRealms(m_dir.path() / "app", uploads, row.realmFolder);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            std::ofstream(m_dir.path() / name) << "upload " << name << "\n";
        HostRun run = Start("run", server.name(), row.calculations, row.plugin);
        Display* d = XOpenDisplay(server.name().c_str());
        ASSERT_NE(d, nullptr);
        BoxWatcher boxes(d);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Answers every new box but those held.
        const auto answerUntil = [&](const std::function<bool()>& done,
                                     const std::set<Window>& held = {}) {
            return AnswerUntil(boxes, deadline, done,
                               [&](const Box& box) { return held.count(box.id) > 0; });
        };
        const auto nextOther = [&](const std::set<Window>& held) {
            return NextOther(boxes, deadline, held);
        };
        const auto upload = [&](const char* file) { return Upload(m_dir.path(), file, port); };
        ASSERT_TRUE(answerUntil([&] { return LineCount(run.out) == row.answers; }))
            << testenv::ReadFile(run.err);

        // A's first box stays open.
        auto a = upload("a.txt");
        const Window heldA = nextOther({});
        ASSERT_NE(heldA, 0u);
        // B is accepted meanwhile: its own box appears, and stays open too.
        auto b = upload("b.txt");
        const Window heldB = nextOther({heldA});
        ASSERT_NE(heldB, 0u);
        EXPECT_NE(heldB, heldA);
        // C runs to its end once its boxes are answered.
        auto c = upload("c.txt");
        ASSERT_TRUE(answerUntil([&] { return Ended(c->Pid()); }, {heldA, heldB}));
        EXPECT_EQ(c->Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(testenv::ReadFile(m_dir.path() / "c.txt.out"), "301");
        EXPECT_EQ(testenv::ReadFile(uploads / "c.txt"), "upload c.txt\n");
        EXPECT_TRUE(boxes.IsOpen(heldA));
        EXPECT_TRUE(boxes.IsOpen(heldB));
        EXPECT_FALSE(fs::exists(uploads / "a.txt"));

        // Closing their boxes lets A and B go on.
        boxes.Answer(heldA);
        boxes.Answer(heldB);
        ASSERT_TRUE(answerUntil([&] { return Ended(a->Pid()) && Ended(b->Pid()); }));
        EXPECT_EQ(a->Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(b->Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(testenv::ReadFile(uploads / "a.txt"), "upload a.txt\n");
        EXPECT_EQ(testenv::ReadFile(uploads / "b.txt"), "upload b.txt\n");

        kill(run.pid, SIGTERM);
        EXPECT_TRUE(answerUntil([&] { return Ended(run.pid); }));
        XCloseDisplay(d);
        EXPECT_EQ(run.Wait(), 0) << testenv::ReadFile(run.err);
    }
}

// In alert mode alone, with either plug-in file, while a connection's box
// stays open: SIGTERM, or StopServer from a realm's script. The host ends, or
// the server stops, within moments, though only the other boxes are answered,
// as a person would: the connection's box closes itself and the connection's
// later lines go to standard error.
TEST_F(FmhostDialogTest, UnderXAStopNeverWaitsOnAConnectionsOpenBox) {
    Xvfb server;
    if (!server.ok()) GTEST_SKIP() << server.why();
    const int port = testsupport::FreePort();
    for (const AlertRow& row : AlertRows(port)) {
        for (const bool byScript : {false, true}) {
            SCOPED_TRACE(row.plugin + (byScript ? ", StopServer" : ", SIGTERM"));
            const fs::path app = m_dir.path() / "app";
            std::ofstream(m_dir.path() / "registry.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\n";
            WriteRealms(app, m_dir.path() / "uploads", row.realmFolder,
                        "<realm name=\"stop\"><database>Main</database><script>Stop</script>"
                        "</realm>\r\n");
            fs::create_directories(app / "Databases" / "Main");
            std::ofstream(app / "Databases" / "Main" / "Stop.calc")
                << "AppendLine(\"stop.txt\"; " << row.stopServer << ")\n";
            fs::remove(app / "Databases" / "Main" / "stop.txt");
            for (const char* name : {"a.txt", "b.txt"})
                std::ofstream(m_dir.path() / name) << "upload " << name << "\n";
            HostRun run = Start("run", server.name(), row.calculations, row.plugin);
            Display* d = XOpenDisplay(server.name().c_str());
            ASSERT_NE(d, nullptr);
            BoxWatcher boxes(d);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            ASSERT_TRUE(AnswerUntil(
                boxes, deadline, [&] { return LineCount(run.out) == row.answers; },
                [](const Box&) { return false; }))
                << testenv::ReadFile(run.err);
            auto a = Upload(m_dir.path(), "a.txt", port);
            const Window held = NextOther(boxes, deadline, {});
            ASSERT_NE(held, 0u);

            std::unique_ptr<testsupport::Child> b;
            bool ended = false;
            if (byScript) {
                // B's boxes are answered until its script stops the server.
                b = std::make_unique<testsupport::Child>(
                    std::vector<std::string>{"curl", "-s", "-o", "/dev/null", "-F",
                                             "file=@" + (m_dir.path() / "b.txt").string(),
                                             "http://127.0.0.1:" + std::to_string(port) + "/stop"},
                    m_dir.path() / "b.out", m_dir.path() / "b.err");
                EXPECT_TRUE(AnswerUntil(
                    boxes, deadline, [&] { return !boxes.IsOpen(held); },
                    [&](const Box& box) { return box.id == held; }))
                    << "the box stays open";
                // The stop then ends, its own boxes answered; the host goes on.
                const fs::path answer = app / "Databases" / "Main" / "stop.txt";
                EXPECT_TRUE(AnswerUntil(
                    boxes, deadline,
                    [&] { return testenv::ReadFile(answer) == "Server Stopped.\n"; },
                    [](const Box&) { return false; }))
                    << testenv::ReadFile(answer);
                EXPECT_FALSE(Ended(run.pid));
                kill(run.pid, SIGTERM);
                ended = AnswerUntil(
                    boxes, deadline, [&] { return Ended(run.pid); },
                    [](const Box&) { return false; });
            } else {
                kill(run.pid, SIGTERM);
                const auto killed = std::chrono::steady_clock::now();
                Window other = 0;
                ended = AnswerUntil(
                    boxes, killed + std::chrono::seconds(30),
                    [&] {
                        for (const Box& box : boxes.Open())
                            if (!box.hostThread && box.id != held) other = box.id;
                        return Ended(run.pid);
                    },
                    [](const Box& box) { return !box.hostThread; });
                EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
                EXPECT_EQ(other, 0u) << "no connection shows a box once the stop began";
            }
            if (!ended) kill(run.pid, SIGKILL);
            XCloseDisplay(d);
            EXPECT_TRUE(ended);
            EXPECT_EQ(run.Wait(), 0);
            const std::string err = testenv::ReadFile(run.err);
            EXPECT_NE(("\n" + err).find("\nCreating a Client\n"), std::string::npos) << err;
            EXPECT_TRUE(a->Wait(std::chrono::seconds(30)).has_value());
            if (b) {
                EXPECT_TRUE(b->Wait(std::chrono::seconds(30)).has_value());
            }
            EXPECT_FALSE(fs::exists(m_dir.path() / "uploads" / "a.txt"));
        }
    }
}

} // namespace
