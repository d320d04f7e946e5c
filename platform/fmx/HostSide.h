#pragma once
// The host's side of libfmhost: what the host program (and tests that stand in
// for it) use to own the call block, make handles, see what plug-ins
// registered, plug in the evaluator and the script starter, inject faults and
// read back the calls a plug-in made. A plug-in never includes this header.
//
// State is process-wide (one host per process) and guarded by one lock, which
// is never held while a plug-in callback, the evaluator or the script starter
// runs, so evaluation may nest.
#include "platform/fmx/FMCalls.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fmxhost {

// ---- Call block ----
// The one block of this host, alive for the process. Its service pointers are
// set; the message fields are the caller's to fill before each call.
FMX_API FMX_ExternCallStruct* CallBlock();

// ---- Handles ----
// A new handle of `size` zero bytes; null when out of memory.
FMX_API FMX_Handle NewHandle(int64_t size);
FMX_API void DisposeHandle(FMX_Handle handle);
FMX_API std::string HandleBytes(FMX_Handle handle);
// Sizes the handle to the bytes and copies them in; false when out of memory.
FMX_API bool SetHandleBytes(FMX_Handle handle, const std::string& bytes);
// Lock count: locks minus unlocks so far (tests check a plug-in balances them).
FMX_API int32_t HandleLockCount(FMX_Handle handle);

// ---- Texts, seen from the host ----
FMX_API int32_t LocaleKind(const FMX_Locale* locale);

// ---- Container data, seen from the host ----
struct Stream {
    std::string type; // four characters (a shorter type is padded with blanks)
    std::string bytes;
};
using Streams = std::vector<Stream>;
FMX_API Streams BinaryStreams(const FMX_BinaryData* binary);
// The streams of a data that holds container data; nullopt for any other type.
FMX_API std::optional<Streams> DataStreams(const FMX_Data* data);

// A calculation value as the host hands it to a plug-in function or takes it
// back: a text, or container data (then `text` is ignored on the way in and
// empty on the way out).
struct Value {
    std::u16string text;
    std::optional<Streams> container;
};

// ---- Registered functions ----
struct Registration {
    std::string pluginId; // four characters
    int16_t functionId = 0;
    std::u16string name;
    std::u16string prototype;
    int16_t minParms = 0;
    int16_t maxParms = 0; // -1: any number
    uint32_t flags = 0;
    FMX_ExternalFunction callback = nullptr;
};
// In registration order.
FMX_API std::vector<Registration> Registrations();
// By name, ignoring ASCII case, as calculations name functions.
FMX_API std::optional<Registration> FindRegistration(const std::u16string& name);
FMX_API void ClearRegistrations();

// Calls a registered function as a calculation does: each parameter a text in
// the file's locale, a fresh result data. Answers the callback's answer
// (kCallbackThrew when it let an exception out); `result` receives the result
// text and `resultLocale`, when given, the kind of the result's locale. These
// objects are the host's own: they are not recorded and no fault is injected.
FMX_API int32_t CallRegistered(const Registration& function,
                               const std::vector<std::u16string>& parms, std::u16string& result,
                               int32_t* resultLocale = nullptr);
// The same with values: a parameter may be container data, and `result`
// receives the result's container data when the function stored some.
FMX_API int32_t CallRegistered(const Registration& function, const std::vector<Value>& parms,
                               Value& result, int32_t* resultLocale = nullptr);
constexpr int32_t kCallbackThrew = 1298;

// ---- Services the host program provides ----
// The evaluator behind FM_ExprEnv_Evaluate: answers 0 and the result text, or
// an error code. Without one, evaluation answers kNoEvaluator.
using Evaluator = std::function<int32_t(const std::u16string& expression, std::u16string& result)>;
FMX_API void SetEvaluator(Evaluator evaluator);
constexpr int32_t kNoEvaluator = 1299;

// The script starter behind the block's startScript: answers 0 when the start
// was accepted (and queued). Without one, every start answers kNoScriptStarter.
using ScriptStarter = std::function<int16_t(const std::u16string& file,
                                            const std::u16string& script, uint8_t control)>;
FMX_API void SetScriptStarter(ScriptStarter starter);
constexpr int16_t kNoScriptStarter = 100;

// ---- Fault injection (tests) ----
// The n-th FM_* call from now (1: the next one) fails with `code` and does
// nothing; code 0 cancels. The *_Delete calls are not counted and never fail.
FMX_API void FailNthCall(uint64_t n, int32_t code);
// Registration of `functionId` (any plug-in id) answers `answer` (nonzero).
FMX_API void RefuseRegistration(int16_t functionId, int32_t answer = 1);
// The next `count` handle resizes fail: the size stays, the memory error is set.
FMX_API void FailHandleResizes(int32_t count);
// Forces the answer of the block's startScript / currentEnv and of
// FM_ExprEnv_Evaluate; 0 cancels the forcing.
FMX_API void ForceStartScriptAnswer(int16_t answer);
FMX_API void ForceCurrentEnvAnswer(int16_t answer);
FMX_API void ForceEvaluateAnswer(int32_t answer);
// The n-th FM_BinaryData_GetData (FM_BinaryData_Add) from now (1: the next)
// answers `answer` and copies (adds) nothing; answer 0 cancels.
FMX_API void FailNthBinaryRead(uint64_t n, int32_t answer);
FMX_API void FailNthBinaryAdd(uint64_t n, int32_t answer);
// Cancels every injected fault.
FMX_API void ResetFaults();

// ---- Call records (tests) ----
// Off by default, so a long-running host keeps nothing. When on, every FM_*
// call and every block service call is recorded.
struct CallRecord {
    std::string call;   // e.g. "FM_ExprEnv_RegisterExternalFunction", "startScript"
    std::string detail; // call-specific, e.g. "Mxru 0 Cvst_DefineRealmXML" (UTF-8)
    int32_t answer = 0; // the call's answer where it has one
    int32_t status = 0; // the status code it left
};
FMX_API void SetCallRecording(bool on);
FMX_API std::vector<CallRecord> Calls();
FMX_API void ClearCalls();

// Back to a fresh host: faults reset, records cleared, registrations cleared,
// evaluator and script starter removed. For tests.
FMX_API void ResetHost();

} // namespace fmxhost
