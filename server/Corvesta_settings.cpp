/*
 * Turns a comma-separated text into overrides of clsServerTimings. Each piece is split at its
 * first '=' and both halves are trimmed. A whole decimal value from 1 to INT32_MAX then replaces
 * the named field: milliseconds for the six time bounds, counts for the two caps.
 */
#include "server/Corvesta_settings.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "server/Corvesta_request.h"

#include <chrono>
#include <climits>
#include <cstdlib>

void ApplyServerSettings(clsServerTimings& timings, const char* text) {
    if (!text) return;
    StringList pieces;
    SplitText(text, ',', pieces);
    for (const std::string& piece : pieces) {
        const size_t eq = piece.find('=');
        // A piece without '=' is skipped without a log line, unlike a bad value or an unknown
        // name.
        if (eq == std::string::npos) continue;
        const std::string name = Trim(std::string_view(piece).substr(0, eq));
        const std::string value = Trim(std::string_view(piece).substr(eq + 1));
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        // strtoll must use up the whole value. "250ms" leaves `end` on 'm' and is skipped, as are
        // "0", "-5" and an empty value. The INT32_MAX bound keeps the casts to the caps lossless.
        if (value.empty() || *end != '\0' || number < 1 || number > INT32_MAX) {
            DebugLog("Ignoring a server setting: " + LogSafe(piece));
            continue;
        }
        const std::chrono::milliseconds ms(number);
        if (name == "headDeadline")
            timings.headDeadline = ms;
        else if (name == "idleTimeout")
            timings.idleTimeout = ms;
        else if (name == "closeDelay")
            timings.closeDelay = ms;
        else if (name == "lingerBound")
            timings.lingerBound = ms;
        else if (name == "halfClosedWait")
            timings.halfClosedWait = ms;
        else if (name == "stopWait")
            timings.stopWait = ms;
        else if (name == "maxClients")
            timings.maxClients = static_cast<int32_t>(number);
        else if (name == "maxClientsPerAddress")
            timings.maxClientsPerAddress = static_cast<int32_t>(number);
        else
            DebugLog("Ignoring a server setting: " + LogSafe(piece));
    }
}
