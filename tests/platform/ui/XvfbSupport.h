#pragma once
// A private X server for windowed tests: Xvfb on a display number no other
// server holds, started by the test and ended with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class Xvfb {
public:
    // Starts the server on a display number it picks itself (so tests that
    // run at the same time never share one) and waits, bounded, until it
    // names it; on failure `ok()` is false and `why()` says what went wrong.
    Xvfb() {
        const std::string exe = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(exe)) {
            m_why = "Xvfb is not installed";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            m_why = "pipe failed";
            return;
        }
        std::vector<std::string> args{exe,           "-displayfd", "3",   "-screen", "0",
                                      "1024x768x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (m_pid > 0 && poll(&p, 1, 10000) == 1) { // at most 10 s a read
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            m_name = ":" + number;
            if (Display* d = XOpenDisplay(m_name.c_str())) {
                XCloseDisplay(d);
                m_ok = true;
            }
        }
        if (!m_ok) m_why = "Xvfb did not start";
    }
    // Ends the server. A SIGTERM that comes just as the server goes to wait
    // for events is taken but not acted on until something wakes it: seen
    // asleep for ten minutes. So each signal gets two seconds, then the next
    // wakes it; the last one it cannot ignore.
    ~Xvfb() {
        if (m_pid <= 0) return;
        int status = 0;
        for (const int signal : {SIGTERM, SIGTERM, SIGKILL}) {
            kill(m_pid, signal);
            for (int i = 0; i < 200; ++i) {
                if (waitpid(m_pid, &status, WNOHANG) != 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        waitpid(m_pid, &status, 0);
    }
    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
    std::string m_name;
    std::string m_why;
};

// Writes 8-bit RGB rows as a PNG; false on failure.
inline bool SavePng(const std::string& path, const unsigned char* rgb, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<unsigned char*>(rgb + y * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Presses a window's close box: the message a window manager sends. The
// caller flushes.
inline void SendCloseBox(Display* d, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, window, False, NoEventMask, &e);
}

// The area (x, y, w, h) of a window (or the root window) as 8-bit RGB rows,
// or false when the server gives no image of it.
inline bool GrabRgb(Display* d, Drawable drawable, int x, int y, int w, int h,
                    std::vector<unsigned char>& rgb) {
    XImage* image = XGetImage(d, drawable, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(image, i, j);
            unsigned char* o = &rgb[(static_cast<size_t>(j) * w + i) * 3];
            o[0] = (p >> 16) & 0xFF;
            o[1] = (p >> 8) & 0xFF;
            o[2] = p & 0xFF;
        }
    XDestroyImage(image);
    return true;
}

// Pixels inside (x, y, w, h) of an RGB image that differ from the colour at
// (bx, by): a drawn control is never all background.
inline int PixelsUnlike(const std::vector<unsigned char>& rgb, int width, int x, int y, int w,
                        int h, int bx, int by) {
    const unsigned char* bg = &rgb[(by * width + bx) * 3];
    int count = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            const unsigned char* p = &rgb[(j * width + i) * 3];
            if (p[0] != bg[0] || p[1] != bg[1] || p[2] != bg[2]) ++count;
        }
    return count;
}
