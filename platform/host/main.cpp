// fmhost: the host program. Loads one plug-in, opens an application folder,
// and either evaluates calculations (eval) or serves (run).
#include "platform/host/Host.h"
#include "platform/host/HostText.h"
#include "platform/host/OlderHost.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// A HostFailure, any other exception and a failed signalfd all end with kLoadFailed.
enum ExitCode { kOk = 0, kUsage = 2, kLoadFailed = 3, kInitRefused = 4, kCalcFailed = 5 };

const char kUsageText[] =
    "usage: fmhost --plugin LIB [--app-folder DIR] [--host-version N] [--product N]\n"
    "              [--idle-level N] eval EXPR...\n"
    "       fmhost --plugin LIB [--app-folder DIR] [...] run [EXPR...]\n"
    "       fmhost --plugin LIB [--app-folder DIR] [...] configure\n"
    "--host-version defaults to 80, or 17 for a plug-in of the older interface.\n"
    "--product is the application type sent at init (4: web publishing engine),\n"
    "to a plug-in of either interface.\n"
    "Faults of the older interface's services: --fail-set-size N (the next N\n"
    "handle resizes fail), --lookup-zero (database and script lookups answer 0),\n"
    "--perform-false (perform script answers false).\n"
    "eval prints the result of each calculation on a line of its own; run evaluates\n"
    "the calculations, then idles every 10 ms and runs the scripts the plug-in asks\n"
    "for until SIGINT or SIGTERM; configure sends the preferences message, which\n"
    "opens the plug-in's configuration. Exit status: 0 ok, 2 usage, 3 plug-in not\n"
    "loaded, 4 init refused, 5 a calculation failed.\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::cerr << "fmhost: " << why << "\n";
    std::cerr << kUsageText;
    return kUsage;
}

// The number must be decimal, fill the whole text and lie within the limits. Leading spaces pass
// because strtol skips them; "300" against 0–255 fails, as do "12x" and out-of-range values strtol
// flags with errno.
bool ParseNumber(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && out >= low && out <= high;
}

// Evaluates each calculation and prints its result; false when one failed.
bool EvaluateAll(fmhost::Host& host, const std::vector<std::string>& calcs) {
    // Stops at the first failing calculation, so later ones are not evaluated; endl flushes each
    // result as it is printed.
    for (const std::string& calc : calcs) {
        try {
            std::u16string text;
            // Text that is not UTF-8 is reported as a syntax error, down the same path as the
            // evaluator's own errors.
            if (!fmhost::Utf8ToUtf16(calc, text))
                throw fmhost::CalcError(fmhost::kCalcSyntaxError, "the calculation is not UTF-8");
            std::cout << fmhost::PrintableResult(host.Evaluate(text)) << std::endl;
        } catch (const fmhost::CalcError& e) {
            std::cerr << "fmhost: " << calc << ": " << e.what() << std::endl;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fmhost::HostOptions options;
    std::string command;
    std::vector<std::string> calcs;
    // The first command word ends option parsing; every later argument, even one starting with --,
    // is a calculation, so "eval --help" evaluates "--help".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!command.empty()) {
            calcs.push_back(arg);
            continue;
        }
        // Takes the following argument and moves i past it; null when the option is the last
        // argument.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        long n = 0;
        if (arg == "--plugin") {
            const char* v = value("--plugin");
            if (!v) return Usage("--plugin needs a library");
            options.plugin = v;
        } else if (arg == "--app-folder") {
            const char* v = value("--app-folder");
            if (!v) return Usage("--app-folder needs a folder");
            options.appFolder = v;
        } else if (arg == "--host-version") {
            const char* v = value("--host-version");
            if (!v || !ParseNumber(v, INT16_MIN, INT16_MAX, n))
                return Usage("--host-version needs a 16-bit number");
            options.version = static_cast<int16_t>(n);
        } else if (arg == "--product") {
            const char* v = value("--product");
            if (!v || !ParseNumber(v, 0, 255, n)) return Usage("--product needs a number 0-255");
            options.product = static_cast<uint8_t>(n);
        } else if (arg == "--idle-level") {
            const char* v = value("--idle-level");
            if (!v || !ParseNumber(v, 0, 255, n)) return Usage("--idle-level needs a number 0-255");
            options.idleLevel = static_cast<uint8_t>(n);
        } else if (arg == "--fail-set-size") {
            const char* v = value("--fail-set-size");
            if (!v || !ParseNumber(v, 0, INT32_MAX, n))
                return Usage("--fail-set-size needs a count");
            // The fault knobs take effect at once on the process-wide older host, before the
            // plug-in is loaded.
            fmhost::older::FailSetSize(static_cast<int32_t>(n));
        } else if (arg == "--lookup-zero") {
            fmhost::older::LookupsAnswerZero(true);
        } else if (arg == "--perform-false") {
            fmhost::older::PerformAnswersFalse(true);
        } else if (arg == "eval" || arg == "run" || arg == "configure") {
            command = arg;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsageText;
            return kOk;
        } else {
            return Usage("unknown argument " + arg);
        }
    }
    // run with no calculations is allowed; eval needs at least one and configure takes none.
    if (options.plugin.empty()) return Usage("--plugin is required");
    if (command.empty()) return Usage("eval, run or configure is required");
    if (command == "eval" && calcs.empty()) return Usage("eval needs a calculation");
    if (command == "configure" && !calcs.empty()) return Usage("configure takes no calculation");

    // The host thread may write to sockets whose peer has gone (the plug-in's
    // server answers on it); that must be an error return, not the end of
    // the host.
    signal(SIGPIPE, SIG_IGN);

    // SIGINT and SIGTERM are taken here, on the main thread, through a
    // signalfd; blocking them first means every thread started later
    // (the plug-in's included) inherits the block.
    int stopFd = -1;
    // Only run waits for stop signals; eval and configure keep the default handling.
    if (command == "run") {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        stopFd = signalfd(-1, &stops, SFD_CLOEXEC);
        if (stopFd < 0) {
            std::cerr << "fmhost: signalfd failed\n";
            return kLoadFailed;
        }
    }

    try {
        fmhost::Host host(options);
        const int32_t init = host.Init();
        // A refused init still closes the host before exiting with kInitRefused.
        if (!host.initialised()) {
            std::cerr << "fmhost: the plug-in refused init (" << init << ")\n";
            host.Close();
            return kInitRefused;
        }
        const bool ok = EvaluateAll(host, calcs);
        // A failed calculation skips serving, so run then exits with kCalcFailed.
        if (ok && command == "run") host.Serve(stopFd);
        // configure has no calculations, so ok is true and the exit status is kOk.
        if (command == "configure") host.Preferences();
        host.Close();
        if (stopFd >= 0) close(stopFd);
        return ok ? kOk : kCalcFailed;
    } catch (const fmhost::HostFailure& e) {
        std::cerr << "fmhost: " << e.what() << "\n";
        return kLoadFailed;
    } catch (const std::exception& e) {
        std::cerr << "fmhost: " << e.what() << "\n";
        return kLoadFailed;
    }
}
