// A small plug-in of the older interface for the host program's tests. It
// reaches the host only through the stored block (HostServices5.h), as the
// real one does. Functions by index (string ids 144 and up):
//   0 Prb-Echo     answers the parameter bytes as they came
//   1 Prb-Script   "db<CR>script": looks both up and performs the script;
//                  answers "started", "no database", "no script" or
//                  "not started"; sends the queued-script notice when started
//   2 Prb-DbPath   the path in the named database's record
//   3 Prb-State    "version V, idle I at L, prefs P"
//   4 Prb-KeepLock locks the parameter handle and leaves it locked
//   5 Prb-RawThread calls the block's database lookup from a thread of its
//                  own, the way a plug-in must not
// Init answers 17 for host versions 4 to 255, else -1.
#include "platform/fmx/HostServices5.h"
#include "platform/fmx/StringTable.h"

#include <cstring>
#include <string>
#include <thread>

namespace {

int g_idles = 0;
int g_lastLevel = -1;
int g_prefs = 0;

std::string Read(FMX5_Handle h) {
    fmx5::LockHandle(h);
    const int32_t size = fmx5::GetHandleSize(h);
    std::string bytes(*h, static_cast<size_t>(size > 0 ? size : 0));
    fmx5::UnlockHandle(h);
    return bytes;
}

bool Write(FMX5_Handle h, const std::string& bytes) {
    fmx5::SetHandleSize(h, static_cast<int32_t>(bytes.size()));
    if (fmx5::MemoryFailed()) return false;
    fmx5::LockHandle(h);
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    fmx5::UnlockHandle(h);
    return true;
}

std::string Script(const std::string& parameter) {
    const size_t cr = parameter.find('\r');
    const std::string db = parameter.substr(0, cr);
    const std::string script = cr == std::string::npos ? std::string() : parameter.substr(cr + 1);
    const FMX5_Database database = fmx5::FindDatabase(db);
    if (!database) return "no database";
    FMX5_ScriptRef ref{};
    if (!fmx5::FindScript(database, script, ref)) return "no script";
    if (!fmx5::PerformScript(database, ref)) return "not started";
    fmx5::NotifyScriptQueued("Prb1");
    return "started";
}

std::string External(uint32_t index, FMX5_Handle parm, const FMX5_CallBlock* block) {
    const std::string parameter = Read(parm);
    switch (index) {
    case 0:
        return parameter;
    case 1:
        return Script(parameter);
    case 2: {
        const FMX5_Database database = fmx5::FindDatabase(parameter);
        return database ? fmx5::DatabasePath(database, fmx5::HostApiVersion()) : "no database";
    }
    case 3:
        return "version " + std::to_string(fmx5::HostApiVersion()) + ", idle " +
               std::to_string(g_idles) + " at " + std::to_string(g_lastLevel) + ", prefs " +
               std::to_string(g_prefs);
    case 4:
        fmx5::LockHandle(parm);
        return "kept";
    case 5: {
        unsigned char name[2] = {1, 'x'};
        std::thread([&] { block->findDatabase(name); }).join();
        return "done";
    }
    default:
        return "unknown";
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) extern const FMStringEntry FMPluginStrings[] = {
    {128, "Probe"},        {131, "Prbe1nnnnnn"},   {144, "Prb-Echo"},
    {145, "Prb-Script"},   {146, "Prb-DbPath"},    {147, "Prb-State"},
    {148, "Prb-KeepLock"}, {149, "Prb-RawThread"}, {0, nullptr}};

__attribute__((visibility("default"))) void FMExternCallProc(FMX5_CallBlock* block) {
    fmx5::StoreHostCallBlock(block);
    try {
        switch (block->message) {
        case kFMX5_Init: {
            const int32_t version = block->hostVersion;
            if (version < 4 || version > 255) {
                block->result = kFMX5_InitRefused;
                break;
            }
            fmx5::RecordHostApiVersion(version);
            g_idles = g_prefs = 0;
            block->result = kFMX5_InitAccepted;
            break;
        }
        case kFMX5_Idle:
            ++g_idles;
            g_lastLevel = block->param1;
            break;
        case kFMX5_External: {
            const auto parm = reinterpret_cast<FMX5_Handle>(block->param3);
            const auto result = reinterpret_cast<FMX5_Handle>(block->result);
            if (!Write(result, External(block->param2, parm, block)))
                Write(result, "Memory Error.");
            break;
        }
        case kFMX5_Preferences:
            ++g_prefs;
            break;
        case kFMX5_Shutdown:
            fmx5::RecordHostApiVersion(0);
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

} // extern "C"
