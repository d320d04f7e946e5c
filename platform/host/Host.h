#pragma once
// The host program as a library: it opens an application folder, loads one
// plug-in, sends its messages, evaluates calculations (with the host
// functions below) and runs the scripts the plug-in asks for.
//
// Host functions, besides the plug-in's registered functions:
//   DatabaseNames             the open databases, joined by carriage returns
//   ScriptNames( db )         the scripts of a database, joined likewise
//   Get( FilePath )           "file:" + the current database's folder (the
//                             database whose script runs, else the first by
//                             name); empty without databases
//   External( name ; text )   an old-style call: the text goes to the plug-in
//                             in a handle in Mac OS Roman, by the index its
//                             string table gives `name`; the answer comes back
//                             the same way
//   AppendLine( file ; text ) appends the text and a line end to the file of
//                             that name in the current database's folder
//                             (UTF-8, each carriage return written as a line
//                             end); answers empty. For scripts: a log.
//
// Script starts that the plug-in requests are queued and run after the
// plug-in call that requested them returns, never from inside it. A script
// runs its steps in order; a step that fails is reported and ends the script.
//
// An older plug-in (Plugin::interface) gets the older host's services
// (OlderHost.h): the databases and scripts of the application folder behind
// the lookups, and perform script queuing like a script start. The faults
// those services see are written to the error stream after each message.
//
// One Host per process (libfmhost keeps one host state); every call on the
// host thread, except the evaluator, which a plug-in may also call from its
// own threads.
#include "platform/host/AppFolder.h"
#include "platform/host/Evaluator.h"
#include "platform/host/Plugin.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fmhost {

struct HostOptions {
    std::string plugin; // path of the plug-in library
    std::filesystem::path appFolder = ".";
    std::optional<int16_t> version; // host interface version sent at init;
                                    // default 80, or 17 for an older plug-in
    uint8_t product = 1;            // host application type sent at init
    uint8_t idleLevel = 0;          // level of the idle messages
    std::ostream* errors = nullptr; // script failures; null: std::cerr
};

constexpr int32_t kInitAccepted = 50;
constexpr int16_t kDefaultVersion = 80;
constexpr int16_t kDefaultOlderVersion = 17;

class Host {
public:
    // Exports CORVESTA_APP_FOLDER, loads the plug-in, creates the plug-in
    // folder of the host version it announces to that plug-in (Extensions,
    // or System below 50) and installs the evaluator and the script starter. Throws
    // HostFailure (also when the application folder does not exist).
    explicit Host(HostOptions options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Sends init; answers its result. A result other than the accepting one
    // (plugin().AcceptedInit()) means the plug-in has not started.
    int32_t Init();
    bool initialised() const { return m_initialised; }
    // The host interface version this host announces.
    int16_t version() const;
    // Evaluates at top level, then runs the scripts queued meanwhile.
    // Throws CalcError.
    std::u16string Evaluate(std::u16string_view calculation);
    // One idle message at the chosen level, then the queued scripts.
    void Idle();
    // The preferences message, then the queued scripts.
    void Preferences();
    // Sends idle about every 10 ms until `stopFd` is readable.
    void Serve(int stopFd);
    // Runs every queued script (and those they queue). Not re-entered.
    void RunQueuedScripts();
    // Sends shutdown when init was accepted and shutdown not yet sent.
    void Shutdown();
    // Shutdown, then dlclose; the registrations left behind are dropped.
    void Close();

    Plugin& plugin() { return *m_plugin; }
    const AppFolder& app() const { return m_app; }
    const Evaluator& evaluator() const { return m_evaluator; }
    // Each script that ran, as "database/script".
    std::vector<std::string> ScriptRuns() const;

private:
    struct QueuedScript {
        std::u16string database;
        std::u16string script;
        std::filesystem::path file;
    };
    int16_t StartScript(const std::u16string& file, const std::u16string& script);
    void RunScript(const QueuedScript& item);
    std::optional<std::u16string> CurrentDatabase() const;
    std::ostream& Errors() const;
    void AddHostFunctions();
    void ReportServiceFaults();

    HostOptions m_options;
    AppFolder m_app;
    std::unique_ptr<Plugin> m_plugin;
    Evaluator m_evaluator;
    bool m_initialised = false;
    bool m_runningScripts = false;

    mutable std::mutex m_mu; // the queue, the current database and the run list
    std::deque<QueuedScript> m_queue;
    std::optional<std::u16string> m_currentDatabase;
    std::vector<std::string> m_runs;
};

// A result as the host program prints it: UTF-8, a carriage return as ¶.
std::string PrintableResult(const std::u16string& result);

} // namespace fmhost
