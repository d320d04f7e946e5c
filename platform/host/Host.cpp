/*
 * Connects one loaded plug-in to the calculation evaluator and the application folder. The
 * constructor installs the evaluator and script-starter callbacks in libfmhost, loads the plug-in
 * and, for an older plug-in, hands the older host's services the app folder and a performer. Every
 * plug-in message (Init, Evaluate, Preferences, Idle) is followed by RunQueuedScripts. That call
 * drains the queue StartScript fills under m_mu, evaluating each script's steps while
 * m_currentDatabase names its database, so Get(FilePath) and AppendLine point at that folder.
 * Close sends shutdown, unloads the plug-in and then removes the callbacks and registrations.
 */
#include "platform/host/Host.h"

#include "platform/fmx/HostSide.h"
#include "platform/host/HostText.h"
#include "platform/host/OlderHost.h"
#include "platform/os/Codepage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace fmhost {
namespace fs = std::filesystem;

namespace {

// Poll timeout in Serve: each timeout without a stop signal sends one idle message, so idles
// arrive about every 10 ms plus the time Idle itself takes.
constexpr int kIdleIntervalMs = 10;

// Separates with carriage returns and adds none at the end: {"a","b"} gives "a\rb", one name gives
// just that name, and an empty list gives empty text.
std::u16string JoinLines(const std::vector<std::u16string>& lines) {
    std::u16string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += u'\r';
        out += lines[i];
    }
    return out;
}

// Windows-1252 for a string-table lookup; nullopt when a character has no byte.
std::optional<std::string> ToCp1252(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) {
        const int b = os::UnicodeToCp1252(u);
        if (b < 0) return std::nullopt;
        out += static_cast<char>(b);
    }
    return out;
}

// Refuses empty, "." and "..", and any name holding '/' or NUL, so AppendLine can only name a file
// directly in the database folder. The two-unit string is needed because a literal would end at
// its NUL.
bool PlainFileName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(std::u16string(u"/\0", 2)) == std::u16string::npos;
}

// write may take fewer bytes than asked, so the loop advances by what it wrote; EINTR retries, and
// any other error throws with the path and strerror text.
void WriteAll(int fd, const std::string& bytes, const fs::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw CalcError(kCalcFunctionFailed,
                            "AppendLine: write " + path.string() + ": " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

} // namespace

// Swaps each carriage return for U+00B6 before converting, so "a\rb" prints as "a¶b".
std::string PrintableResult(const std::u16string& result) {
    std::u16string shown;
    shown.reserve(result.size());
    for (char16_t c : result)
        shown += c == u'\r' ? char16_t(0x00B6) : c;
    return Utf16ToUtf8(shown);
}

// m_app is built from m_options.appFolder after the move; this holds only because m_options is
// declared before m_app.
Host::Host(HostOptions options) : m_options(std::move(options)), m_app(m_options.appFolder) {
    std::error_code ec;
    if (!fs::is_directory(m_app.path(), ec))
        throw HostFailure("the application folder " + m_app.path().string() + " does not exist");
    // Overwrite flag 1: a value inherited from the environment is replaced by this folder.
    setenv("CORVESTA_APP_FOLDER", m_app.path().c_str(), 1);
    AddHostFunctions();
    // No exception leaves this callback into plug-in code: success answers 0, a CalcError its
    // code, anything else kCalcFunctionFailed.
    fmxhost::SetEvaluator(
        [this](const std::u16string& expression, std::u16string& result) -> int32_t {
            try {
                result = m_evaluator.Evaluate(expression);
                return 0;
            } catch (const CalcError& e) {
                return e.code();
            } catch (...) {
                return kCalcFunctionFailed;
            }
        });
    fmxhost::SetScriptStarter([this](const std::u16string& file, const std::u16string& script,
                                     uint8_t) { return StartScript(file, script); });
    // A throwing constructor runs no destructor, so the callbacks capturing `this` must be removed
    // here before rethrowing.
    try {
        m_plugin = std::make_unique<Plugin>(m_options.plugin);
        // version() is asked only after m_plugin is set, because without a version option it
        // depends on the plug-in's interface.
        const fs::path pluginFolder = m_app.PluginFolder(version());
        fs::create_directories(pluginFolder, ec);
        if (ec) throw HostFailure("cannot create " + pluginFolder.string() + ": " + ec.message());
    } catch (...) {
        fmxhost::SetEvaluator(nullptr);
        fmxhost::SetScriptStarter(nullptr);
        throw;
    }
    // The constructing thread becomes the host thread the older services check against; the
    // performer turns StartScript's 0 into true.
    if (m_plugin->interface() == Interface::Older) {
        older::SetHostThread();
        older::SetDatabases(&m_app, version(),
                            [this](const std::u16string& db, const std::u16string& script) {
                                return StartScript(db, script) == 0;
                            });
    }
}

int16_t Host::version() const {
    if (m_options.version) return *m_options.version;
    // No version option: an older plug-in gets 17, any other 80.
    return m_plugin && m_plugin->interface() == Interface::Older ? kDefaultOlderVersion
                                                                 : kDefaultVersion;
}

void Host::ReportServiceFaults() {
    for (const std::string& fault : older::TakeFaults())
        Errors() << "fmhost: " << fault << std::endl;
}

Host::~Host() {
    Close();
}

std::ostream& Host::Errors() const {
    return m_options.errors ? *m_options.errors : std::cerr;
}

void Host::AddHostFunctions() {
    m_evaluator.AddFunction(u"DatabaseNames", 0, 0, [this](const Evaluator::Args&) {
        return JoinLines(m_app.DatabaseNames());
    });
    m_evaluator.AddFunction(u"ScriptNames", 1, 1, [this](const Evaluator::Args& args) {
        return JoinLines(m_app.ScriptNames(args[0]));
    });
    m_evaluator.AddFunction(u"Get", 1, 1, [this](const Evaluator::Args& args) -> std::u16string {
        // FoldCase makes "filepath" match too; any other name fails as an unknown function.
        if (FoldCase(args[0]) != u"FILEPATH")
            throw CalcError(kCalcUnknownFunction,
                            "Get(" + Utf16ToUtf8(args[0]) + ") is not known here");
        const auto db = CurrentDatabase();
        if (!db) return {};
        return u"file:" + Utf8ToUtf16(m_app.DatabaseFolder(*db).string());
    });
    m_evaluator.AddFunction(u"External", 2, 2, [this](const Evaluator::Args& args) {
        // The name must map to Windows-1252 for the string-table lookup; the text travels in Mac
        // OS Roman and the answer is converted back.
        const auto name = ToCp1252(args[0]);
        const auto index = name ? m_plugin->FindOldStyle(*name) : std::nullopt;
        if (!index)
            throw CalcError(kCalcUnknownFunction,
                            "External: the plug-in has no function " + Utf16ToUtf8(args[0]));
        return MacRomanToUtf16(m_plugin->External(*index, Utf16ToMacRoman(args[1])));
    });
    m_evaluator.AddFunction(
        u"AppendLine", 2, 2, [this](const Evaluator::Args& args) -> std::u16string {
            if (!PlainFileName(args[0]))
                throw CalcError(kCalcFunctionFailed, "AppendLine: \"" + Utf16ToUtf8(args[0]) +
                                                         "\" is not a plain file name");
            const auto db = CurrentDatabase();
            if (!db) throw CalcError(kCalcFunctionFailed, "AppendLine: no database is open");
            const fs::path path = m_app.DatabaseFolder(*db) / Utf16ToUtf8(args[0]);
            std::string line = Utf16ToUtf8(args[1]);
            // Each carriage return becomes a line feed and one is added, so "a\rb" writes
            // "a\nb\n".
            for (char& c : line)
                if (c == '\r') c = '\n';
            line += '\n';
            // O_APPEND puts each write at the end; a new file gets mode 0600; O_NOFOLLOW makes
            // open fail when the last component is a symbolic link.
            const int fd =
                ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
                throw CalcError(kCalcFunctionFailed,
                                "AppendLine: open " + path.string() + ": " + std::strerror(errno));
            try {
                WriteAll(fd, line, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
            return {};
        });
}

int32_t Host::Init() {
    const int32_t result = m_plugin->Init(version(), m_options.product);
    // Shutdown relies on this flag: it is true only when the result equals the plug-in's accepting
    // code.
    m_initialised = result == m_plugin->AcceptedInit();
    // Scripts queued during init run only after init has returned.
    RunQueuedScripts();
    return result;
}

std::u16string Host::Evaluate(std::u16string_view calculation) {
    std::u16string result = m_evaluator.Evaluate(calculation);
    RunQueuedScripts();
    return result;
}

void Host::Preferences() {
    m_plugin->Preferences();
    RunQueuedScripts();
}

void Host::Idle() {
    m_plugin->Idle(m_options.idleLevel);
    RunQueuedScripts();
}

// poll answers more than 0 when stopFd is readable or flags an error or hang-up, and Serve
// returns; EINTR keeps serving, other errors return, and a timeout sends one idle.
void Host::Serve(int stopFd) {
    pollfd pfd{stopFd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&pfd, 1, kIdleIntervalMs);
        if (n > 0) return;
        if (n < 0 && errno != EINTR) return;
        Idle();
    }
}

// Only queues, never runs: answers 1 when no database matches, 2 when the database has no such
// script, 0 when queued. Takes m_mu because a plug-in may call it from its own threads.
int16_t Host::StartScript(const std::u16string& file, const std::u16string& script) {
    const auto db = m_app.FindDatabase(file);
    if (!db) return 1;
    const auto path = m_app.FindScript(*db, script);
    if (!path) return 2;
    std::lock_guard lock(m_mu);
    m_queue.push_back({*db, Utf8ToUtf16(path->stem().string()), *path});
    return 0;
}

// A nested call while draining returns at once. Scripts queued by running scripts are picked up by
// this same loop, because it checks the queue afresh each round.
void Host::RunQueuedScripts() {
    if (m_plugin && m_plugin->interface() == Interface::Older) ReportServiceFaults();
    if (m_runningScripts) return;
    m_runningScripts = true;
    for (;;) {
        QueuedScript item;
        {
            // The lock covers only the pop, so StartScript can queue while RunScript runs.
            std::lock_guard lock(m_mu);
            if (m_queue.empty()) break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        RunScript(item);
    }
    m_runningScripts = false;
}

void Host::RunScript(const QueuedScript& item) {
    const std::string name = Utf16ToUtf8(item.database) + "/" + Utf16ToUtf8(item.script);
    {
        std::lock_guard lock(m_mu);
        m_runs.push_back(name);
        m_currentDatabase = item.database;
    }
    try {
        // A ReadSteps failure is reported with the script name alone. A failing step is reported
        // with its 1-based number and ends the script.
        const std::vector<std::string> steps = AppFolder::ReadSteps(item.file);
        for (size_t i = 0; i < steps.size(); ++i) {
            try {
                m_evaluator.Evaluate(Utf8ToUtf16(steps[i]));
            } catch (const std::exception& e) {
                Errors() << "fmhost: script " << name << ", step " << (i + 1) << ": " << e.what()
                         << std::endl;
                break;
            }
        }
    } catch (const std::exception& e) {
        Errors() << "fmhost: script " << name << ": " << e.what() << std::endl;
    }
    // Reset after every run so CurrentDatabase falls back to the first database name.
    std::lock_guard lock(m_mu);
    m_currentDatabase.reset();
}

// The running script's database, else the first name DatabaseNames answers, else nullopt.
std::optional<std::u16string> Host::CurrentDatabase() const {
    {
        std::lock_guard lock(m_mu);
        if (m_currentDatabase) return m_currentDatabase;
    }
    const auto names = m_app.DatabaseNames();
    if (names.empty()) return std::nullopt;
    return names.front();
}

std::vector<std::string> Host::ScriptRuns() const {
    std::lock_guard lock(m_mu);
    return m_runs;
}

// Sends shutdown at most once, and only after an accepted init.
void Host::Shutdown() {
    if (!m_initialised || !m_plugin) return;
    m_initialised = false;
    m_plugin->Shutdown();
}

// Repeated Close (the destructor calls it too) stops at the null m_plugin. Shutdown goes out while
// the plug-in is still loaded, and the older services are detached before it is unloaded.
void Host::Close() {
    if (!m_plugin) return;
    Shutdown();
    if (m_plugin->interface() == Interface::Older) {
        ReportServiceFaults();
        older::SetDatabases(nullptr, 0, nullptr);
    }
    m_plugin.reset();
    fmxhost::SetEvaluator(nullptr);
    fmxhost::SetScriptStarter(nullptr);
    fmxhost::ClearRegistrations();
}

} // namespace fmhost
