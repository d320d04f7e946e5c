// Starting and checking FileMaker scripts through the current host interface:
// the start-script call of the call block, and the host's own calculations
// DatabaseNames and ScriptNames; and the current upload answered when its
// script is given up.
//
// Thread: the host's thread (the server carries its script checks there).
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/fmx/Fmx.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_uploadhost.h"

#include <memory>
#include <new>

namespace {

// A calculation text literal: the name between double quotes, with the
// characters that would end or escape the literal escaped, so a name can only
// ever be a name.
std::string Literal(const std::string& text) {
    // A double quote or backslash gets a backslash before it, so a"b reads as "a\"b" and cannot
    // close the literal early.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Compares whole lines, both upper-cased, so "sales" matches "SALES". The first match ends the
// search; an empty list answers false.
bool HasLine(const StringList& lines, const std::string& sought) {
    const std::string upper = AnsiUpperCase(sought);
    for (const std::string& line : lines)
        if (AnsiUpperCase(line) == upper) return true;
    return false;
}

// Answers the empty text when the database is open and holds the script, else a reason. The steps
// run in order and the first failure answers, so later calculations are never evaluated after one
// fails.
std::string CheckScript(const std::string& database, const std::string& script) {
    std::string adjusted = database;
    // Cuts the extension after the last dot: "Sales.fp7" is checked as "Sales". A name without a
    // dot stays whole; a name like ".fp7" becomes empty and is refused below.
    const size_t dot = adjusted.rfind('.');
    if (dot != std::string::npos) adjusted.resize(dot);
    DebugLog("DoFMPScriptExists: Adjusted DB name: " + adjusted);
    if (adjusted.empty()) return "Missing DB Name.";
    if (script.empty()) return "Missing Script Name.";

    auto failed = [](const std::string& answer, int32_t result) {
        DebugLog("DoFMPScriptExists: " + answer + ": " + std::to_string(result));
        return answer;
    };

    fmx::ExprEnv env;
    fmx::Text expression;
    fmx::Data data;
    const int32_t envResult =
        FMPCallBlock && FMPCallBlock->currentEnv ? FMPCallBlock->currentEnv(env.get()) : -1;
    if (envResult != 0)
        return failed("Could not get Calculation Environment for testing.", envResult);

    expression.Assign("DatabaseNames", kFMX_EncodingNative);
    int32_t result = env.Evaluate(expression, data);
    if (result != 0) return failed("Could not get Database Names for comparison.", result);

    std::unique_ptr<StringList> lines(new (std::nothrow) StringList);
    if (!lines) return "Could not get memory for Database Names Result.";
    if (!TextToStringList(data.GetAsText(), *lines))
        return "Could not get memory for Database Names Result.";
    if (!HasLine(*lines, adjusted)) return "Database \"" + adjusted + "\" does not exist.";

    // Passes the adjusted name as an escaped literal, so it cannot change the expression. The same
    // list object is filled again, now with the script names.
    expression.AssignWithLength("ScriptNames(" + Literal(adjusted) + ")", kFMX_EncodingNative);
    result = env.Evaluate(expression, data);
    if (result != 0) return failed("Could not get Script Names for comparison.", result);
    if (!TextToStringList(data.GetAsText(), *lines))
        return "Could not get memory for Database Names Result.";
    if (!HasLine(*lines, script))
        return "Script \"" + script + "\" does not exist in Database \"" + adjusted + "\".";
    return {};
}

} // namespace

// Starts the script through the call block's start call. Answers false, with the reason logged,
// when the host offers no start call or its call answers non-zero.
bool DoFMPScript(const std::string& database, const std::string& script) {
    if (!FMPCallBlock || !FMPCallBlock->startScript) {
        DebugLog("DoFMPScript: the host offers no script start");
        return false;
    }
    fmx::Text file;
    file.AssignWithLength(database, kFMX_EncodingNative);
    fmx::Text name;
    name.AssignWithLength(script, kFMX_EncodingNative);
    const int16_t result = FMPCallBlock->startScript(file.get(), name.get(), 3, nullptr);
    if (result != 0) {
        DebugLog("DoFMPScript: FMX_StartScript returned an error: " + std::to_string(result));
        return false;
    }
    return true;
}

// Wraps the check so no exception leaves it. Out of memory answers the same text as a failed list
// allocation; other standard exceptions answer their message.
std::string DoFMPScriptExists(const std::string& database, const std::string& script) {
    try {
        DebugLog("DoFMPScriptExists: Checking for script \"" + script + "\" in db \"" + database +
                 "\"");
        return CheckScript(database, script);
    } catch (const std::bad_alloc&) {
        return "Could not get memory for Database Names Result.";
    } catch (const std::exception& e) {
        const std::string answer = std::string("Could not check the script: ") + e.what();
        DebugLog("DoFMPScriptExists: " + answer);
        return answer;
    } catch (...) {
        return "Could not check the script.";
    }
}

// Does nothing: the host gets no signal when a script is queued.
void NotifyHostScriptQueued() {}

// Without plug-in state there is no current client to answer, so nothing happens.
void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (PluginVars) AnswerClientOfGivenUpScript(PluginVars->m_CurrentClient, item);
}
