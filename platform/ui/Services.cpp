/*
 * Routes the dialogs' services to the backend in use. It also keeps process-wide state: bitmaps
 * keyed by upper-cased name, an optional test launcher, and the ids of programs started for links.
 * OpenLink checks its target with IsOpenableLink, then either hands the argument vector to the
 * launcher when one is set or starts the program with posix_spawnp.
 */
#include "platform/ui/Services.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawnp, so the started program inherits this process's environment.
extern char** environ;

namespace ui {
namespace {

std::function<bool(const std::vector<std::string>&)> g_launcher;
std::map<std::string, Bitmap> g_bitmaps;

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<pid_t> g_started;

// Reaps the programs started earlier that have ended; xdg-open hands the
// address to the desktop and ends at once, so the list stays short.
void ReapStarted() {
    std::erase_if(g_started, [](pid_t pid) {
        int status = 0;
        // With WNOHANG, waitpid answers 0 while the child still runs. A reaped child, or a pid
        // that cannot be waited for (-1), leaves the list.
        return waitpid(pid, &status, WNOHANG) != 0;
    });
}

// Starts the program without waiting for it.
bool Spawn(const std::vector<std::string>& argv) {
    ReapStarted();
    std::vector<char*> args;
    // The c_str pointers stay valid while argv lives, which covers the spawn call. The const_cast
    // only fits the API's char* array.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0]. A start that fails answers false and records no pid.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    g_started.push_back(pid);
    return true;
}

} // namespace

TextExtent MeasureText(const std::string& text, int wrapWidth) {
    return CurrentBackend().MeasureText(text, wrapWidth);
}

void ShowPlainMessage(const std::string& text) {
    CurrentBackend().PlainMessage(text);
}

bool ChooseFolder(const std::string& start, std::string& chosen) {
    return CurrentBackend().ChooseFolder(start, chosen);
}

std::unique_ptr<Canvas> OpenCanvas(Form& form) {
    return CurrentBackend().OpenCanvas(form);
}

Form* ActiveWindow() {
    return Form::Active();
}

bool IsOpenableLink(const std::string& target) {
    const std::string upper = Upper(target);
    for (const char* scheme : {"HTTP://", "HTTPS://", "MAILTO:"}) {
        const std::string s(scheme);
        if (upper.size() > s.size() && upper.compare(0, s.size(), s) == 0) {
            // No blanks or control characters: an address, not a command line.
            return std::none_of(target.begin(), target.end(), [](char c) {
                // Bytes 0 to 32 and DEL are refused. Bytes above 127 pass, since the cast makes
                // them large.
                return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
            });
        }
    }
    return false;
}

bool OpenLink(const std::string& target) {
    if (!IsOpenableLink(target)) return false;
    const std::vector<std::string> argv{"xdg-open", target};
    return g_launcher ? g_launcher(argv) : Spawn(argv);
}

void RegisterBitmap(const std::string& name, const Bitmap& bitmap) {
    // Names differing only in case share an entry, so a later "LOGO" replaces "logo".
    g_bitmaps[Upper(name)] = bitmap;
}

bool LoadBitmap(const std::string& name, Bitmap& bitmap) {
    const auto it = g_bitmaps.find(Upper(name));
    if (it == g_bitmaps.end()) return false;
    bitmap = it->second;
    return true;
}

namespace test {
void SetLinkLauncher(std::function<bool(const std::vector<std::string>&)> launcher) {
    g_launcher = std::move(launcher);
}
} // namespace test

} // namespace ui
