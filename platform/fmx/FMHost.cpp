// libfmhost: the host's objects, the FM_* calls and the call block services.
#include "platform/fmx/FMCalls.h"
#include "platform/fmx/HostSide.h"
#include "platform/os/Codepage.h"
#include "platform/os/Utf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

// The object behind every FMX_Text handed out by the FM_* calls: a plain UTF-16 string whose size
// is the text's length in units, with no terminator counted.
struct FMX_TextObj {
    std::u16string units;
};
struct FMX_LocaleObj {
    int32_t kind = kFMX_LocaleSystem;
};
// Container data as an ordered list of streams; duplicate type codes are allowed, and
// FM_BinaryData_GetIndex answers the first of them.
struct FMX_BinaryDataObj {
    struct Stream {
        char type[4] = {0, 0, 0, 0};
        std::string bytes;
    };
    std::vector<Stream> streams;
};
// Text and streams live side by side: `type` decides how the value is read, and DataStreams only
// reports the streams when `type` is kFMX_DataBinary.
struct FMX_DataObj {
    FMX_TextObj text;
    FMX_LocaleObj locale;
    int32_t type = kFMX_DataText;
    FMX_BinaryDataObj binary; // the streams of container data; none for text
};
// Items are held by unique_ptr, so pointers handed out by FM_DataVect_At and its siblings stay
// valid when later push_backs grow the vector.
struct FMX_DataVectObj {
    std::vector<std::unique_ptr<FMX_DataObj>> items;
};
struct FMX_QuadCharObj {
    char c[4] = {0, 0, 0, 0};
};
struct FMX_ExprEnvObj {
    int32_t kind = 0;
};

namespace {

using fmxhost::CallRecord;
using fmxhost::Registration;

// The process-wide state behind the FM_* calls, the call block services and the fmxhost controls;
// every field is read and written under `mu`, and ResetFaults and ResetHost return it to the
// defaults below.
struct HostState {
    std::mutex mu;
    // Counts down injectable FM_* calls; the call that brings it from 1 to 0 fails with
    // `failCode`, so n = 3 fails the third call, and 0 means no injection.
    uint64_t failCountdown = 0;
    int32_t failCode = 0;
    // Function id to the nonzero answer FM_ExprEnv_RegisterExternalFunction gives for that id
    // instead of registering.
    std::map<int16_t, int32_t> refused;
    // The number of coming setHandleSize calls that fail before any reallocation is tried.
    int32_t resizeFailures = 0;
    // The next three fields, when nonzero, replace the answers of startScript, currentEnv and
    // FM_ExprEnv_Evaluate.
    int16_t forcedStart = 0;
    int16_t forcedEnv = 0;
    int32_t forcedEvaluate = 0;
    // Same countdown scheme as failCountdown, but only for FM_BinaryData_GetData and
    // FM_BinaryData_Add, which then answer the stored value instead of doing the work.
    uint64_t binaryReadCountdown = 0;
    int32_t binaryReadAnswer = 0;
    uint64_t binaryAddCountdown = 0;
    int32_t binaryAddAnswer = 0;
    bool recording = false;
    std::vector<CallRecord> calls;
    std::vector<Registration> registrations;
    fmxhost::Evaluator evaluator;
    fmxhost::ScriptStarter starter;
};

// A function-local static, so the state is built on first use by any caller, whichever runs first.
HostState& State() {
    static HostState state;
    return state;
}

// Per thread, so the memoryError service reports the latest handle call made on the calling
// thread, not on another.
thread_local int16_t t_memoryError = 0;

// ---- Text encodings ----

// Malformed UTF-8 becomes U+FFFD, one per bad byte.
std::u16string DecodeUtf8(const char* bytes, uint64_t length) {
    std::u16string out;
    os::Utf8ToUtf16(std::string_view(bytes, length), out);
    return out;
}

bool KnownEncoding(int32_t encoding) {
    return encoding == kFMX_EncodingNative || encoding == kFMX_EncodingUTF8 ||
           encoding == kFMX_EncodingISO8859_1;
}

// Native and ISO-8859-1 both go through the Windows-1252 table, one unit per byte, so the output
// is exactly `length` units long.
std::u16string Decode(const char* bytes, uint64_t length, int32_t encoding) {
    if (encoding == kFMX_EncodingUTF8) return DecodeUtf8(bytes, length);
    std::u16string out(length, u'\0');
    for (uint64_t i = 0; i < length; ++i)
        out[i] = static_cast<char16_t>(os::Cp1252ToUnicode(static_cast<unsigned char>(bytes[i])));
    return out;
}

// One character starting at units[i]: its code point and unit count.
std::pair<char32_t, size_t> CharAt(std::u16string_view units, size_t i) {
    // A high surrogate followed by a low one makes one character of two units; for example D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other unit, a lone surrogate
    // included, counts as one character.
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
        return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), 2};
    return {u, 1};
}

// Encodes whole characters while they fit in `room` bytes.
std::string Encode(std::u16string_view units, int32_t encoding, uint64_t room) {
    std::string out;
    std::string one;
    // Each character is encoded alone into `one` and appended only if the whole of it fits. With
    // room 4 in UTF-8, "a" (1 byte) and "é" (2) fit, then "€" (3) would make 6 and stops the loop,
    // giving "aé".
    for (size_t i = 0; i < units.size();) {
        const auto [cp, n] = CharAt(units, i);
        one.clear();
        if (encoding == kFMX_EncodingUTF8) {
            // A lone surrogate cannot be encoded in UTF-8, so it is written as U+FFFD (three
            // bytes).
            os::AppendUtf8(one, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
        } else {
            const int b = os::UnicodeToCp1252(cp);
            one += b < 0 ? '?' : static_cast<char>(b);
        }
        if (out.size() + one.size() > room) break;
        out += one;
        i += n;
    }
    return out;
}

// UTF-8 without a bound, used for the recorded details and nothing else in this file.
std::string Utf8(std::u16string_view units) {
    return Encode(units, kFMX_EncodingUTF8, UINT64_MAX);
}

// Folds only ASCII a–z, so SameName treats "foo" and "FOO" as one name but "é" and "É" as two.
char16_t FoldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

std::string QuadString(const FMX_QuadCharObj* q) {
    return std::string(q->c, 4);
}

// [position, position + size) of a text of `length`, clamped.
std::pair<size_t, size_t> Range(size_t length, uint32_t position, uint32_t size) {
    // Example: for a text of 5 units, position 7 with size 3 gives (5, 0); position 2 with size
    // kFMX_ToEnd gives (2, 3). `length - from` cannot underflow because `from` is clamped first.
    const size_t from = std::min<size_t>(position, length);
    const size_t count = std::min<size_t>(size, length - from);
    return {from, count};
}

// ---- One FM_* call: injected failure, error mapping, record ----

class Call {
public:
    // Deletes are neither counted nor failed by injection: a failed delete
    // could only leak.
    Call(FMX_Status* st, const char* name, bool injectable = true) : m_st(st), m_name(name) {
        // Without a status record the call leaves `code` unset and ok() answers false, so the body
        // never runs.
        if (!m_st) return;
        // The caller's code is overwritten here, so whatever the record held before the call does
        // not decide its outcome.
        m_st->code = kFMX_StatusOK;
        HostState& s = State();
        std::lock_guard lock(s.mu);
        // The lock is held only while the constructor runs; bodies that lock `mu` themselves, such
        // as registration, therefore do not deadlock on the non-recursive mutex.
        if (injectable && s.failCountdown > 0 && --s.failCountdown == 0) m_st->code = s.failCode;
    }
    // Records every call, failed or not, in order of completion; a call without a status record is
    // recorded with code 2.
    ~Call() {
        HostState& s = State();
        std::lock_guard lock(s.mu);
        if (!s.recording) return;
        // Exceptions are swallowed because a destructor that throws would end the program; a lost
        // record is the only cost.
        try {
            s.calls.push_back(
                {m_name, std::move(detail), answer, m_st ? m_st->code : kFMX_StatusFailed});
        } catch (...) {
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // False when the call must do nothing: no status record, or a fault.
    bool ok() const { return m_st && m_st->code == kFMX_StatusOK; }
    void Fail(int32_t code) {
        if (m_st) m_st->code = code;
    }

    std::string detail;
    int32_t answer = 0;

private:
    FMX_Status* m_st;
    const char* m_name;
};

// Runs `body` for an FM_* call; maps allocation failures to status 1 and any
// other exception to 2, answering `failed` then.
template <typename R, typename F> R Run(FMX_Status* st, const char* name, R failed, F&& body) {
    // The Call lives until Run returns, so its destructor records the detail, answer and final
    // code the body set.
    Call call(st, name);
    if (!call.ok()) return failed;
    try {
        return body(call);
    } catch (const std::bad_alloc&) {
        call.Fail(kFMX_StatusNoMemory);
    } catch (...) {
        call.Fail(kFMX_StatusFailed);
    }
    return failed;
}

// Deletes an object; never fails by injection.
template <typename T> void RunDelete(FMX_Status* st, const char* name, T* object) {
    Call call(st, name, false);
    delete object;
}

template <typename F> void RunVoid(FMX_Status* st, const char* name, F&& body) {
    // Adapts a void body to Run by answering 0; a body ends early on bad arguments by returning
    // the void Fail call.
    Run(st, name, 0, [&](Call& call) {
        body(call);
        return 0;
    });
}

// Records a call block service; services take no status record, so the code is always 0 and
// failure shows only in `answer`.
void RecordService(const char* name, std::string detail, int32_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    if (!s.recording) return;
    try {
        s.calls.push_back({name, std::move(detail), answer, 0});
    } catch (...) {
    }
}

// ---- Handles ----

// A handle points at `data`, the first member, so (char**)record is the handle.
struct HandleRecord {
    char* data = nullptr;
    int64_t size = 0;
    int32_t locks = 0;
};

// Valid only for handles made by NewHandle, whose first member is the data pointer the handle's
// master pointer refers to.
HandleRecord* Record(FMX_Handle handle) {
    return reinterpret_cast<HandleRecord*>(handle);
}

void SetHandleSize(FMX_Handle handle, int64_t size) {
    // Cleared first so a success after an earlier failure on this thread reports 0.
    t_memoryError = 0;
    bool fail = handle == nullptr || size < 0;
    if (!fail) {
        HostState& s = State();
        std::lock_guard lock(s.mu);
        // An injected failure is taken only for an otherwise valid request; a null handle or
        // negative size fails without using one up.
        if (s.resizeFailures > 0) {
            --s.resizeFailures;
            fail = true;
        }
    }
    if (!fail) {
        HandleRecord* r = Record(handle);
        // One spare byte, so the data pointer is never null and never
        // realloc(…, 0).
        char* grown = static_cast<char*>(std::realloc(r->data, static_cast<size_t>(size) + 1));
        // On a failed realloc the old block is still owned by the record, so the handle keeps its
        // bytes and its old size.
        if (!grown) {
            fail = true;
        } else {
            // Grown bytes are zeroed and a terminator follows; for a resize from 3 to 6, bytes 3
            // to 5 become 0 and grown[6] is the spare zero.
            if (size > r->size)
                std::memset(grown + r->size, 0, static_cast<size_t>(size - r->size));
            grown[size] = 0;
            r->data = grown;
            r->size = size;
        }
    }
    if (fail) t_memoryError = 1;
    RecordService("setHandleSize", std::to_string(size), t_memoryError);
}

int64_t GetHandleSize(FMX_Handle handle) {
    // A null handle answers size 0 and sets the error to 1.
    t_memoryError = handle ? 0 : 1;
    const int64_t size = handle ? Record(handle)->size : 0;
    // The recorded answer is the size narrowed to 32 bits.
    RecordService("getHandleSize", "", static_cast<int32_t>(size));
    return size;
}

void LockHandle(FMX_Handle handle) {
    t_memoryError = handle ? 0 : 1;
    // The lock count is only counted here and read back by HandleLockCount; locking does not stop
    // a resize from moving the data.
    if (handle) ++Record(handle)->locks;
    RecordService("lockHandle", "", t_memoryError);
}

void UnlockHandle(FMX_Handle handle) {
    t_memoryError = handle ? 0 : 1;
    if (handle) --Record(handle)->locks;
    RecordService("unlockHandle", "", t_memoryError);
}

int16_t MemoryError() {
    return t_memoryError;
}

int16_t StartScript(const FMX_Text* file, const FMX_Text* script, uint8_t control,
                    const FMX_Data* /*parameter*/) {
    HostState& s = State();
    // With no forced answer and no starter installed, the answer stays kNoScriptStarter unless the
    // names are missing.
    int16_t answer = fmxhost::kNoScriptStarter;
    // The starter is copied under the lock and called after it is released, so a starter that
    // calls back into the host does not deadlock on `mu`.
    fmxhost::ScriptStarter starter;
    {
        std::lock_guard lock(s.mu);
        if (s.forcedStart)
            answer = s.forcedStart;
        else
            starter = s.starter;
    }
    std::string detail;
    try {
        if (file && script) detail = Utf8(file->units) + " " + Utf8(script->units);
        // Missing names answer 1 even when an answer is forced; the parameter is not passed to the
        // starter.
        if (!file || !script)
            answer = 1;
        else if (starter)
            answer = starter(file->units, script->units, control);
    } catch (...) {
        answer = 1;
    }
    RecordService("startScript", std::move(detail), answer);
    return answer;
}

int16_t CurrentEnv(FMX_ExprEnv* env) {
    HostState& s = State();
    // A forced answer wins over success, and when it is nonzero the environment is not written, so
    // a null `env` is never dereferenced.
    int16_t answer = env ? 0 : 1;
    {
        std::lock_guard lock(s.mu);
        if (s.forcedEnv) answer = s.forcedEnv;
    }
    if (answer == 0) env->kind = 0;
    RecordService("currentEnv", "", answer);
    return answer;
}

FMX_ExternCallStruct MakeBlock() {
    // Value-initialised so every slot this function does not fill stays null.
    FMX_ExternCallStruct block{};
    block.setHandleSize = SetHandleSize;
    block.getHandleSize = GetHandleSize;
    block.lockHandle = LockHandle;
    block.unlockHandle = UnlockHandle;
    block.memoryError = MemoryError;
    block.startScript = StartScript;
    block.currentEnv = CurrentEnv;
    return block;
}

} // namespace

// ======================= FM_* calls =======================

extern "C" {

FMX_Text* FM_Text_Constructor1(FMX_Status* st) {
    return Run(st, "FM_Text_Constructor1", static_cast<FMX_Text*>(nullptr),
               [](Call&) { return new FMX_TextObj; });
}

void FM_Text_Delete(FMX_Text* text, FMX_Status* st) {
    RunDelete(st, "FM_Text_Delete", text);
}

void FM_Text_Assign(FMX_Text* text, const char* bytes, int32_t encoding, FMX_Status* st) {
    RunVoid(st, "FM_Text_Assign", [&](Call& call) {
        // strlen stops at the first zero byte, so a text with zeros inside needs
        // FM_Text_AssignWithLength.
        if (!text || !bytes || !KnownEncoding(encoding)) return call.Fail(kFMX_StatusFailed);
        text->units = Decode(bytes, std::strlen(bytes), encoding);
    });
}

void FM_Text_AssignWithLength(FMX_Text* text, const char* bytes, uint64_t length, int32_t encoding,
                              FMX_Status* st) {
    RunVoid(st, "FM_Text_AssignWithLength", [&](Call& call) {
        // A null pointer is accepted with length 0 and gives an empty text.
        if (!text || (!bytes && length) || !KnownEncoding(encoding))
            return call.Fail(kFMX_StatusFailed);
        text->units = Decode(bytes, length, encoding);
    });
}

void FM_Text_AssignUnicode(FMX_Text* text, const char16_t* units, uint64_t length, FMX_Status* st) {
    RunVoid(st, "FM_Text_AssignUnicode", [&](Call& call) {
        if (!text || (!units && length)) return call.Fail(kFMX_StatusFailed);
        text->units.assign(units, units + length);
    });
}

void FM_Text_AppendText(FMX_Text* text, const FMX_Text* other, uint32_t position, uint32_t size,
                        FMX_Status* st) {
    RunVoid(st, "FM_Text_AppendText", [&](Call& call) {
        if (!text || !other) return call.Fail(kFMX_StatusFailed);
        const auto [from, count] = Range(other->units.size(), position, size);
        // Copy first: `other` may be `text` itself.
        const std::u16string piece = other->units.substr(from, count);
        text->units += piece;
    });
}

void FM_Text_SetText(FMX_Text* text, const FMX_Text* other, uint32_t position, uint32_t size,
                     FMX_Status* st) {
    RunVoid(st, "FM_Text_SetText", [&](Call& call) {
        if (!text || !other) return call.Fail(kFMX_StatusFailed);
        const auto [from, count] = Range(other->units.size(), position, size);
        // substr builds the new string before the assignment, so `other` may be `text` itself.
        text->units = other->units.substr(from, count);
    });
}

uint32_t FM_Text_GetSize(const FMX_Text* text, FMX_Status* st) {
    return Run(st, "FM_Text_GetSize", 0u, [&](Call& call) -> uint32_t {
        if (!text) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        // The recorded answer is the size narrowed to 32 bits; the returned value is the full
        // unsigned size.
        call.answer = static_cast<int32_t>(text->units.size());
        return static_cast<uint32_t>(text->units.size());
    });
}

void FM_Text_GetBytes(const FMX_Text* text, char* buffer, uint64_t bufferSize, uint32_t position,
                      uint32_t size, int32_t encoding, FMX_Status* st) {
    RunVoid(st, "FM_Text_GetBytes", [&](Call& call) {
        if (!text || (!buffer && bufferSize) || !KnownEncoding(encoding))
            return call.Fail(kFMX_StatusFailed);
        // The detail is recorded before the zero-size return, so a call with bufferSize 0 still
        // shows what it asked for.
        call.detail = std::to_string(bufferSize);
        if (bufferSize == 0) return;
        const auto [from, count] = Range(text->units.size(), position, size);
        // One byte of the buffer is kept for the zero; with bufferSize 4 and "aé€" in UTF-8 the
        // room is 3, so the buffer receives "aé" and a zero at index 3.
        const std::string bytes =
            Encode(std::u16string_view(text->units).substr(from, count), encoding, bufferSize - 1);
        std::memcpy(buffer, bytes.data(), bytes.size());
        buffer[bytes.size()] = '\0';
    });
}

void FM_Text_GetUnicode(const FMX_Text* text, char16_t* buffer, uint32_t position, uint32_t size,
                        FMX_Status* st) {
    RunVoid(st, "FM_Text_GetUnicode", [&](Call& call) {
        if (!text || (!buffer && size)) return call.Fail(kFMX_StatusFailed);
        const auto [from, count] = Range(text->units.size(), position, size);
        // At most `size` units are written and the count is clamped to the text, so a position at
        // or past the end writes nothing; no terminator is added.
        std::copy_n(text->units.data() + from, count, buffer);
    });
}

uint32_t FM_Text_Find(const FMX_Text* text, const FMX_Text* needle, uint32_t position,
                      FMX_Status* st) {
    return Run(st, "FM_Text_Find", kFMX_NotFound, [&](Call& call) -> uint32_t {
        if (!text || !needle) {
            call.Fail(kFMX_StatusFailed);
            return kFMX_NotFound;
        }
        // A position past the end answers not found instead of being clamped; a position equal to
        // the size still finds an empty needle there.
        if (position > text->units.size()) return kFMX_NotFound;
        const size_t at = text->units.find(needle->units, position);
        return at == std::u16string::npos ? kFMX_NotFound : static_cast<uint32_t>(at);
    });
}

void FM_Text_DeleteText(FMX_Text* text, uint32_t position, uint32_t size, FMX_Status* st) {
    RunVoid(st, "FM_Text_DeleteText", [&](Call& call) {
        if (!text) return call.Fail(kFMX_StatusFailed);
        const auto [from, count] = Range(text->units.size(), position, size);
        text->units.erase(from, count);
    });
}

FMX_QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3, FMX_Status* st) {
    return Run(st, "FM_QuadChar_Constructor2", static_cast<FMX_QuadChar*>(nullptr),
               [&](Call& call) {
                   auto* q = new FMX_QuadCharObj;
                   // The comma expression stores the four characters in order; QuadString then
                   // records them as a four-byte string, zero bytes included.
                   q->c[0] = c0, q->c[1] = c1, q->c[2] = c2, q->c[3] = c3;
                   call.detail = QuadString(q);
                   return q;
               });
}

void FM_QuadChar_Delete(FMX_QuadChar* quad, FMX_Status* st) {
    RunDelete(st, "FM_QuadChar_Delete", quad);
}

FMX_QuadChar* FM_QuadChar_Constructor1(FMX_Status* st) {
    return Run(st, "FM_QuadChar_Constructor1", static_cast<FMX_QuadChar*>(nullptr),
               [](Call&) { return new FMX_QuadCharObj; });
}

char FM_QuadChar_operatorAR(const FMX_QuadChar* quad, int32_t index, FMX_Status* st) {
    return Run(st, "FM_QuadChar_operatorAR", '\0', [&](Call& call) -> char {
        // Only indexes 0 to 3 are read; any other index fails with code 2 and answers a zero
        // character.
        if (!quad || index < 0 || index > 3) {
            call.Fail(kFMX_StatusFailed);
            return '\0';
        }
        return quad->c[index];
    });
}

FMX_Locale* FM_Locale_Constructor1(int32_t kind, FMX_Status* st) {
    return Run(st, "FM_Locale_Constructor1", static_cast<FMX_Locale*>(nullptr),
               [&](Call& call) -> FMX_Locale* {
                   call.detail = std::to_string(kind);
                   // Kinds outside kFMX_LocaleNone to kFMX_LocaleFile fail with code 2; the kind
                   // is recorded before the check, so refused kinds show in the detail too.
                   if (kind < kFMX_LocaleNone || kind > kFMX_LocaleFile) {
                       call.Fail(kFMX_StatusFailed);
                       return nullptr;
                   }
                   auto* l = new FMX_LocaleObj;
                   l->kind = kind;
                   return l;
               });
}

void FM_Locale_Delete(FMX_Locale* locale, FMX_Status* st) {
    RunDelete(st, "FM_Locale_Delete", locale);
}

FMX_Locale* FM_Locale_operatorAS(FMX_Locale* locale, const FMX_Locale* source, FMX_Status* st) {
    return Run(st, "FM_Locale_operatorAS", static_cast<FMX_Locale*>(nullptr),
               [&](Call& call) -> FMX_Locale* {
                   if (!locale || !source) {
                       call.Fail(kFMX_StatusFailed);
                       return nullptr;
                   }
                   locale->kind = source->kind;
                   return locale;
               });
}

FMX_Data* FM_Data_Constructor1(FMX_Status* st) {
    return Run(st, "FM_Data_Constructor1", static_cast<FMX_Data*>(nullptr),
               [](Call&) { return new FMX_DataObj; });
}

void FM_Data_Delete(FMX_Data* data, FMX_Status* st) {
    RunDelete(st, "FM_Data_Delete", data);
}

const FMX_Text* FM_Data_GetAsText(const FMX_Data* data, FMX_Status* st) {
    return Run(st, "FM_Data_GetAsText", static_cast<const FMX_Text*>(nullptr),
               [&](Call& call) -> const FMX_Text* {
                   // The returned pointer is the data's own member, valid as long as the data
                   // lives and changed by any later set call.
                   if (!data) call.Fail(kFMX_StatusFailed);
                   return data ? &data->text : nullptr;
               });
}

const FMX_Locale* FM_Data_GetLocale(const FMX_Data* data, FMX_Status* st) {
    return Run(st, "FM_Data_GetLocale", static_cast<const FMX_Locale*>(nullptr),
               [&](Call& call) -> const FMX_Locale* {
                   if (!data) call.Fail(kFMX_StatusFailed);
                   return data ? &data->locale : nullptr;
               });
}

int32_t FM_Data_SetAsText(FMX_Data* data, const FMX_Text* text, const FMX_Locale* locale,
                          int32_t type, FMX_Status* st) {
    return Run(st, "FM_Data_SetAsText", 0, [&](Call& call) -> int32_t {
        if (!data || !text) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail = Utf8(text->units);
        // Only text type is accepted; any other type answers 1 with the data untouched, and the
        // status stays 0 because the call itself worked.
        if (type != kFMX_DataText) return call.answer = 1;
        data->text.units = text->units;
        data->locale.kind = locale ? locale->kind : kFMX_LocaleSystem;
        data->type = type;
        // Storing text drops any container streams the data held, so DataStreams no longer reports
        // them.
        data->binary.streams.clear();
        return 0;
    });
}

int32_t FM_Data_SetBinaryData(FMX_Data* data, const FMX_BinaryData* binary, int32_t forceBinary,
                              FMX_Status* st) {
    return Run(st, "FM_Data_SetBinaryData", 0, [&](Call& call) -> int32_t {
        if (!data || !binary) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail = std::to_string(binary->streams.size());
        FMX_BinaryDataObj copy = *binary; // `binary` may be the data's own
        data->binary = std::move(copy);
        // The text is emptied even when `forceBinary` is 0; a data that was text then keeps type
        // text with an empty text and the new streams.
        data->text.units.clear();
        if (forceBinary) data->type = kFMX_DataBinary;
        return 0;
    });
}

FMX_BinaryData* FM_BinaryData_Constructor1(FMX_Status* st) {
    return Run(st, "FM_BinaryData_Constructor1", static_cast<FMX_BinaryData*>(nullptr),
               [](Call&) { return new FMX_BinaryDataObj; });
}

void FM_BinaryData_Delete(FMX_BinaryData* binary, FMX_Status* st) {
    RunDelete(st, "FM_BinaryData_Delete", binary);
}

int32_t FM_BinaryData_GetCount(const FMX_BinaryData* binary, FMX_Status* st) {
    return Run(st, "FM_BinaryData_GetCount", 0, [&](Call& call) -> int32_t {
        if (!binary) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        // The count is both recorded as the answer and returned.
        return call.answer = static_cast<int32_t>(binary->streams.size());
    });
}

int32_t FM_BinaryData_GetIndex(const FMX_BinaryData* binary, const FMX_QuadChar* type,
                               FMX_Status* st) {
    return Run(st, "FM_BinaryData_GetIndex", -1, [&](Call& call) -> int32_t {
        if (!binary || !type) {
            call.Fail(kFMX_StatusFailed);
            return -1;
        }
        call.detail = QuadString(type);
        // A linear search in stream order, so with two streams of one type the first index is
        // answered.
        for (size_t i = 0; i < binary->streams.size(); ++i)
            if (std::memcmp(binary->streams[i].type, type->c, 4) == 0)
                return call.answer = static_cast<int32_t>(i);
        return call.answer = -1;
    });
}

void FM_BinaryData_GetType(const FMX_BinaryData* binary, int32_t index, FMX_QuadChar* type,
                           FMX_Status* st) {
    RunVoid(st, "FM_BinaryData_GetType", [&](Call& call) {
        if (!binary || !type || index < 0 || static_cast<size_t>(index) >= binary->streams.size())
            return call.Fail(kFMX_StatusFailed);
        // The four bytes are copied as they stand, zero bytes included.
        std::memcpy(type->c, binary->streams[index].type, 4);
        call.detail = QuadString(type);
    });
}

uint64_t FM_BinaryData_GetSize(const FMX_BinaryData* binary, int32_t index, FMX_Status* st) {
    return Run(st, "FM_BinaryData_GetSize", uint64_t(0), [&](Call& call) -> uint64_t {
        if (!binary || index < 0 || static_cast<size_t>(index) >= binary->streams.size()) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        return binary->streams[index].bytes.size();
    });
}

int32_t FM_BinaryData_GetData(const FMX_BinaryData* binary, int32_t index, uint64_t offset,
                              uint64_t amount, void* buffer, FMX_Status* st) {
    return Run(st, "FM_BinaryData_GetData", 0, [&](Call& call) -> int32_t {
        if (!binary || (!buffer && amount)) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail =
            std::to_string(index) + " " + std::to_string(offset) + " " + std::to_string(amount);
        {
            HostState& s = State();
            std::lock_guard lock(s.mu);
            // The injected answer is taken only after the arguments pass, and before the index and
            // range checks, so it replaces even a read that would have failed.
            if (s.binaryReadCountdown > 0 && --s.binaryReadCountdown == 0)
                return call.answer = s.binaryReadAnswer;
        }
        if (index < 0 || static_cast<size_t>(index) >= binary->streams.size())
            return call.answer = 1;
        const std::string& bytes = binary->streams[index].bytes;
        // Written as `amount > size - offset` so a huge amount cannot overflow the sum; for a
        // stream of 10 bytes, offset 8 and amount 3 give 3 > 2 and answer 1.
        if (offset > bytes.size() || amount > bytes.size() - offset) return call.answer = 1;
        if (amount) std::memcpy(buffer, bytes.data() + offset, amount);
        return 0;
    });
}

int32_t FM_BinaryData_Add(FMX_BinaryData* binary, const FMX_QuadChar* type, uint64_t amount,
                          const void* buffer, FMX_Status* st) {
    return Run(st, "FM_BinaryData_Add", 0, [&](Call& call) -> int32_t {
        if (!binary || !type || (!buffer && amount)) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail = QuadString(type) + " " + std::to_string(amount);
        {
            HostState& s = State();
            std::lock_guard lock(s.mu);
            if (s.binaryAddCountdown > 0 && --s.binaryAddCountdown == 0)
                return call.answer = s.binaryAddAnswer;
        }
        FMX_BinaryDataObj::Stream stream;
        std::memcpy(stream.type, type->c, 4);
        // With amount 0 the buffer is not read, so a null buffer gives an empty stream.
        if (amount) stream.bytes.assign(static_cast<const char*>(buffer), amount);
        binary->streams.push_back(std::move(stream));
        return 0;
    });
}

FMX_DataVect* FM_DataVect_Constructor1(FMX_Status* st) {
    return Run(st, "FM_DataVect_Constructor1", static_cast<FMX_DataVect*>(nullptr),
               [](Call&) { return new FMX_DataVectObj; });
}

void FM_DataVect_Delete(FMX_DataVect* vect, FMX_Status* st) {
    RunDelete(st, "FM_DataVect_Delete", vect);
}

void FM_DataVect_PushBack(FMX_DataVect* vect, const FMX_Data* data, FMX_Status* st) {
    RunVoid(st, "FM_DataVect_PushBack", [&](Call& call) {
        if (!vect || !data) return call.Fail(kFMX_StatusFailed);
        // A deep copy of the data, text, locale, type and streams included, so the caller may
        // change or delete its own data afterwards.
        vect->items.push_back(std::make_unique<FMX_DataObj>(*data));
    });
}

uint32_t FM_DataVect_Size(const FMX_DataVect* vect, FMX_Status* st) {
    return Run(st, "FM_DataVect_Size", 0u, [&](Call& call) -> uint32_t {
        if (!vect) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        return static_cast<uint32_t>(vect->items.size());
    });
}

const FMX_Data* FM_DataVect_At(const FMX_DataVect* vect, uint32_t index, FMX_Status* st) {
    return Run(st, "FM_DataVect_At", static_cast<const FMX_Data*>(nullptr),
               [&](Call& call) -> const FMX_Data* {
                   if (!vect || index >= vect->items.size()) {
                       call.Fail(kFMX_StatusFailed);
                       return nullptr;
                   }
                   return vect->items[index].get();
               });
}

const FMX_Text* FM_DataVect_AtAsText(const FMX_DataVect* vect, uint32_t index, FMX_Status* st) {
    return Run(st, "FM_DataVect_AtAsText", static_cast<const FMX_Text*>(nullptr),
               [&](Call& call) -> const FMX_Text* {
                   if (!vect || index >= vect->items.size()) {
                       call.Fail(kFMX_StatusFailed);
                       return nullptr;
                   }
                   // Item text as stored, which is empty for a data set through
                   // FM_Data_SetBinaryData.
                   return &vect->items[index]->text;
               });
}

const FMX_BinaryData* FM_DataVect_AtAsBinaryData(const FMX_DataVect* vect, uint32_t index,
                                                 FMX_Status* st) {
    return Run(st, "FM_DataVect_AtAsBinaryData", static_cast<const FMX_BinaryData*>(nullptr),
               [&](Call& call) -> const FMX_BinaryData* {
                   if (!vect || index >= vect->items.size()) {
                       call.Fail(kFMX_StatusFailed);
                       return nullptr;
                   }
                   // Item streams, which are empty for a text item; FM_Data_SetBinaryData may be
                   // handed this pointer because it copies before assigning.
                   return &vect->items[index]->binary;
               });
}

FMX_ExprEnv* FM_ExprEnv_Constructor1(int32_t kind, FMX_Status* st) {
    return Run(st, "FM_ExprEnv_Constructor1", static_cast<FMX_ExprEnv*>(nullptr), [&](Call&) {
        // Any kind is accepted and stored as given; nothing in this file reads it back.
        auto* e = new FMX_ExprEnvObj;
        e->kind = kind;
        return e;
    });
}

void FM_ExprEnv_Delete(FMX_ExprEnv* env, FMX_Status* st) {
    RunDelete(st, "FM_ExprEnv_Delete", env);
}

int32_t FM_ExprEnv_RegisterExternalFunction(const FMX_QuadChar* pluginId, int16_t functionId,
                                            const FMX_Text* name, const FMX_Text* prototype,
                                            int16_t minParms, int16_t maxParms, uint32_t flags,
                                            FMX_ExternalFunction callback, FMX_Status* st) {
    return Run(st, "FM_ExprEnv_RegisterExternalFunction", 0, [&](Call& call) -> int32_t {
        if (!pluginId || !name || !prototype || !callback) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail =
            QuadString(pluginId) + " " + std::to_string(functionId) + " " + Utf8(name->units);
        HostState& s = State();
        std::lock_guard lock(s.mu);
        // A refusal set for the function id is answered first, before the name is even checked.
        if (auto it = s.refused.find(functionId); it != s.refused.end())
            return call.answer = it->second;
        if (name->units.empty()) return call.answer = 1;
        const std::string id = QuadString(pluginId);
        auto same = s.registrations.end();
        // The whole list is scanned: the entry of the same plug-in id and function id is
        // remembered for replacement, while the same name under another id refuses. With "ABCD" 1
        // named "Foo" registered, "ABCD" 2 "foo" answers 1, and "ABCD" 1 "Bar" replaces the entry.
        for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
            const bool sameFunction = it->pluginId == id && it->functionId == functionId;
            if (sameFunction)
                same = it;
            else if (SameName(it->name, name->units))
                return call.answer = 1;
        }
        Registration r{id,       functionId, name->units, prototype->units,
                       minParms, maxParms,   flags,       callback};
        // Replacing in place keeps at most one entry per plug-in id and function id, which the
        // unregister search relies on.
        if (same != s.registrations.end())
            *same = std::move(r);
        else
            s.registrations.push_back(std::move(r));
        return 0;
    });
}

int32_t FM_ExprEnv_UnRegisterExternalFunction(const FMX_QuadChar* pluginId, int16_t functionId,
                                              FMX_Status* st) {
    return Run(st, "FM_ExprEnv_UnRegisterExternalFunction", 0, [&](Call& call) -> int32_t {
        if (!pluginId) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        const std::string id = QuadString(pluginId);
        call.detail = id + " " + std::to_string(functionId);
        HostState& s = State();
        std::lock_guard lock(s.mu);
        const auto it =
            std::find_if(s.registrations.begin(), s.registrations.end(), [&](const auto& r) {
                return r.pluginId == id && r.functionId == functionId;
            });
        // Unregistering what is not registered answers 1 and leaves the status at 0.
        if (it == s.registrations.end()) return call.answer = 1;
        s.registrations.erase(it);
        return 0;
    });
}

int32_t FM_ExprEnv_Evaluate(const FMX_ExprEnv* env, const FMX_Text* expression, FMX_Data* result,
                            FMX_Status* st) {
    return Run(st, "FM_ExprEnv_Evaluate", 0, [&](Call& call) -> int32_t {
        if (!env || !expression || !result) {
            call.Fail(kFMX_StatusFailed);
            return 0;
        }
        call.detail = Utf8(expression->units);
        // The evaluator is copied under the lock and run after it is released, so an evaluator
        // that calls registered functions or other FM_* calls does not deadlock.
        fmxhost::Evaluator evaluator;
        {
            HostState& s = State();
            std::lock_guard lock(s.mu);
            // A forced answer wins over any installed evaluator, and `result` is left unchanged.
            if (s.forcedEvaluate) return call.answer = s.forcedEvaluate;
            evaluator = s.evaluator;
        }
        if (!evaluator) return call.answer = fmxhost::kNoEvaluator;
        std::u16string answer;
        const int32_t err = evaluator(expression->units, answer);
        // On an evaluator error `result` keeps its old value; on success only its text and type
        // are written, so its locale stays as it was.
        if (err) return call.answer = err;
        result->text.units = std::move(answer);
        result->type = kFMX_DataText;
        return 0;
    });
}

} // extern "C"

// ======================= Host side =======================

namespace fmxhost {

FMX_ExternCallStruct* CallBlock() {
    // A function-local static built once by MakeBlock, so every caller gets the same block at a
    // stable address.
    static FMX_ExternCallStruct block = MakeBlock();
    return &block;
}

FMX_Handle NewHandle(int64_t size) {
    if (size < 0) return nullptr;
    auto* r = new (std::nothrow) HandleRecord;
    if (!r) return nullptr;
    // One spare zeroed byte, as in SetHandleSize, so a new handle of size 0 still has a data
    // pointer and is terminated.
    r->data = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!r->data) {
        delete r;
        return nullptr;
    }
    r->size = size;
    return reinterpret_cast<FMX_Handle>(r);
}

void DisposeHandle(FMX_Handle handle) {
    if (!handle) return;
    HandleRecord* r = Record(handle);
    std::free(r->data);
    delete r;
}

std::string HandleBytes(FMX_Handle handle) {
    if (!handle) return {};
    const HandleRecord* r = Record(handle);
    // Exactly `size` bytes are copied; the spare terminator is not part of the result.
    return std::string(r->data, static_cast<size_t>(r->size));
}

bool SetHandleBytes(FMX_Handle handle, const std::string& bytes) {
    if (!handle) return false;
    HandleRecord* r = Record(handle);
    // On a failed realloc the handle keeps its old bytes and size and the function answers false.
    char* grown = static_cast<char*>(std::realloc(r->data, bytes.size() + 1));
    if (!grown) return false;
    std::memcpy(grown, bytes.data(), bytes.size());
    grown[bytes.size()] = 0;
    r->data = grown;
    r->size = static_cast<int64_t>(bytes.size());
    return true;
}

int32_t HandleLockCount(FMX_Handle handle) {
    return handle ? Record(handle)->locks : 0;
}

int32_t LocaleKind(const FMX_Locale* locale) {
    // A null locale answers -1, which is none of the locale kinds.
    return locale ? locale->kind : -1;
}

std::vector<Registration> Registrations() {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // A copy, taken under the lock, so the caller can read it while other threads register or
    // unregister.
    return s.registrations;
}

std::optional<Registration> FindRegistration(const std::u16string& name) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // Names compare with ASCII case folded; registration refuses a second id under a matching
    // name, so at most one entry matches.
    for (const Registration& r : s.registrations)
        if (SameName(r.name, name)) return r;
    return std::nullopt;
}

Streams BinaryStreams(const FMX_BinaryData* binary) {
    Streams out;
    if (!binary) return out;
    for (const auto& s : binary->streams)
        out.push_back({std::string(s.type, 4), s.bytes});
    return out;
}

std::optional<Streams> DataStreams(const FMX_Data* data) {
    // Only a data of binary type reports streams; a text data answers nullopt even though it holds
    // an empty stream list.
    if (!data || data->type != kFMX_DataBinary) return std::nullopt;
    return BinaryStreams(&data->binary);
}

int32_t CallRegistered(const Registration& function, const std::vector<Value>& parms, Value& result,
                       int32_t* resultLocale) {
    FMX_DataVectObj vect;
    for (const Value& p : parms) {
        auto data = std::make_unique<FMX_DataObj>();
        data->text.units = p.text;
        // Every parameter carries the file locale and its text; a container parameter also gets
        // binary type and its streams.
        data->locale.kind = kFMX_LocaleFile;
        if (p.container) {
            data->type = kFMX_DataBinary;
            for (const Stream& s : *p.container) {
                FMX_BinaryDataObj::Stream stream;
                // The type is padded with spaces and cut to four bytes, so "PNG" becomes "PNG "
                // and "JPEGX" becomes "JPEG".
                std::memcpy(stream.type, (s.type + std::string(4, ' ')).data(), 4);
                stream.bytes = s.bytes;
                data->binary.streams.push_back(std::move(stream));
            }
        }
        vect.items.push_back(std::move(data));
    }
    FMX_ExprEnvObj env;
    FMX_DataObj out;
    int32_t answer;
    // A registration without a callback answers kCallbackThrew without calling anything.
    if (!function.callback) return kCallbackThrew;
    try {
        answer = function.callback(function.functionId, &env, &vect, &out);
    } catch (...) {
        answer = kCallbackThrew;
    }
    // The result is read even when the callback failed, so `result` shows whatever the callback
    // left in `out`.
    result.text = out.text.units;
    result.container = DataStreams(&out);
    if (resultLocale) *resultLocale = out.locale.kind;
    return answer;
}

int32_t CallRegistered(const Registration& function, const std::vector<std::u16string>& parms,
                       std::u16string& result, int32_t* resultLocale) {
    std::vector<Value> values;
    values.reserve(parms.size());
    // Plain text parameters, none of them containers; only the text of the result is passed back.
    for (const std::u16string& p : parms)
        values.push_back({p, std::nullopt});
    Value out;
    const int32_t answer = CallRegistered(function, values, out, resultLocale);
    result = std::move(out.text);
    return answer;
}

void ClearRegistrations() {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.registrations.clear();
}

void SetEvaluator(Evaluator evaluator) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.evaluator = std::move(evaluator);
}

void SetScriptStarter(ScriptStarter starter) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.starter = std::move(starter);
}

void FailNthCall(uint64_t n, int32_t code) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // A code of 0 turns injection off whatever `n` is.
    s.failCountdown = code ? n : 0;
    s.failCode = code;
}

void RefuseRegistration(int16_t functionId, int32_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // An answer of 0 removes the refusal for that function id.
    if (answer)
        s.refused[functionId] = answer;
    else
        s.refused.erase(functionId);
}

void FailHandleResizes(int32_t count) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // A negative count is stored as 0, so no resize fails.
    s.resizeFailures = std::max(count, 0);
}

void ForceStartScriptAnswer(int16_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.forcedStart = answer;
}

void ForceCurrentEnvAnswer(int16_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.forcedEnv = answer;
}

void ForceEvaluateAnswer(int32_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.forcedEvaluate = answer;
}

void FailNthBinaryRead(uint64_t n, int32_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    // As in FailNthCall, an answer of 0 turns this injection off.
    s.binaryReadCountdown = answer ? n : 0;
    s.binaryReadAnswer = answer;
}

void FailNthBinaryAdd(uint64_t n, int32_t answer) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.binaryAddCountdown = answer ? n : 0;
    s.binaryAddAnswer = answer;
}

// Clears every injected fault and forced answer; recorded calls, registrations, the evaluator and
// the starter stay.
void ResetFaults() {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.binaryReadCountdown = 0;
    s.binaryReadAnswer = 0;
    s.binaryAddCountdown = 0;
    s.binaryAddAnswer = 0;
    s.failCountdown = 0;
    s.failCode = 0;
    s.refused.clear();
    s.resizeFailures = 0;
    s.forcedStart = 0;
    s.forcedEnv = 0;
    s.forcedEvaluate = 0;
}

void SetCallRecording(bool on) {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.recording = on;
}

std::vector<CallRecord> Calls() {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    return s.calls;
}

void ClearCalls() {
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.calls.clear();
}

void ResetHost() {
    // ResetFaults takes and releases the lock itself before this function takes it again, since
    // the mutex is not recursive.
    ResetFaults();
    HostState& s = State();
    std::lock_guard lock(s.mu);
    s.recording = false;
    s.calls.clear();
    s.registrations.clear();
    s.evaluator = nullptr;
    s.starter = nullptr;
}

} // namespace fmxhost
