// A tiny plug-in for the host program's tests. It registers one function,
// Tst_Do(verb; ...), answers two old-style functions and a string query, and
// reaches the host through the call block the way a real plug-in does.
//   Tst_Do("echo"; a; b)        "a|b"
//   Tst_Do("eval"; calc)        the calculation's result, or "error N"
//   Tst_Do("script"; db; name)  the start-script answer, as a number
//   Tst_Do("throw")             lets an exception out (a host must survive it)
// Init answers -1 for product 99 and refuses nothing else.
#include "platform/fmx/Fmx.h"
#include "platform/fmx/StringTable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

FMX_ExternCallStruct* g_block = nullptr;

std::u16string Join(const fmx::DataVect& parms, uint32_t from) {
    std::u16string out;
    for (uint32_t i = from; i < parms.Size(); ++i) {
        if (i > from) out += u'|';
        out += parms.AtAsText(i).ToUnicode();
    }
    return out;
}

std::u16string Number(long n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

int32_t Do(int16_t, const FMX_ExprEnv* envPtr, const FMX_DataVect* parmsPtr, FMX_Data* resultPtr) {
    const fmx::DataVect parms = fmx::DataVect::Borrow(parmsPtr);
    fmx::Data result = fmx::Data::Borrow(resultPtr);
    const std::u16string verb = parms.AtAsText(0).ToUnicode();
    std::u16string answer;
    if (verb == u"echo") {
        answer = Join(parms, 1);
    } else if (verb == u"eval") {
        fmx::Text calc;
        calc.AssignUnicode(parms.AtAsText(1).ToUnicode());
        fmx::Data out;
        const int32_t err = fmx::ExprEnv::Borrow(envPtr).Evaluate(calc, out);
        answer = err ? u"error " + Number(err) : out.GetAsText().ToUnicode();
    } else if (verb == u"script") {
        fmx::Text db, script;
        db.AssignUnicode(parms.AtAsText(1).ToUnicode());
        script.AssignUnicode(parms.AtAsText(2).ToUnicode());
        answer = Number(g_block->startScript(db.get(), script.get(), 3, nullptr));
    } else if (verb == u"throw") {
        throw std::runtime_error("thrown on purpose");
    }
    fmx::Text text;
    text.AssignUnicode(answer);
    result.SetAsText(text, parms.At(0).GetLocale());
    return 0;
}

std::string ReadHandle(FMX_Handle h) {
    g_block->lockHandle(h);
    const std::string bytes(*h, static_cast<size_t>(g_block->getHandleSize(h)));
    g_block->unlockHandle(h);
    return bytes;
}

void WriteHandle(FMX_Handle h, const std::string& bytes) {
    g_block->setHandleSize(h, static_cast<int64_t>(bytes.size()));
    if (g_block->memoryError()) return;
    g_block->lockHandle(h);
    std::memcpy(*h, bytes.data(), bytes.size());
    g_block->unlockHandle(h);
}

void External(uint32_t index, FMX_Handle parm, FMX_Handle result) {
    std::string bytes = ReadHandle(parm);
    if (index == 0) { // Tst-Upper: ASCII upper case, other bytes as they came
        for (char& c : bytes)
            if (c >= 'a' && c <= 'z') c -= 32;
        WriteHandle(result, bytes);
    } else if (index == 2) { // Tst-Bytes: the bytes received, in hex
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : bytes)
            out += {hex[c >> 4], hex[c & 15]};
        WriteHandle(result, out);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) extern const FMStringEntry FMPluginStrings[] = {
    {128, "TestPlug"}, {144, "Tst-Upper"}, {146, "Tst-Bytes"}, {0, nullptr}};

__attribute__((visibility("default"))) void FMExternCallProc(FMX_ExternCallStruct* block) {
    g_block = block;
    try {
        switch (block->message) {
        case kFMX_Init: {
            if (block->parm1 == 99) {
                block->result = -1;
                break;
            }
            fmx::Text name, proto;
            name.Assign("Tst_Do");
            proto.Assign("Tst_Do( verb ; ... )");
            const int32_t err = fmx::ExprEnv::RegisterExternalFunction(
                fmx::QuadChar("Tstp"), 1, name, proto, 1, -1, 0xFF01, Do);
            block->result = err ? -2 : 50;
            break;
        }
        case kFMX_External:
            External(block->parm2, reinterpret_cast<FMX_Handle>(block->parm3),
                     reinterpret_cast<FMX_Handle>(block->result));
            break;
        case kFMX_Shutdown:
            fmx::ExprEnv::UnRegisterExternalFunction(fmx::QuadChar("Tstp"), 1);
            break;
        case kFMX_GetString:
            if (block->parm1 == 128 && block->parm2 > 0) {
                const std::u16string answer = u"TestPlug";
                auto* buffer = reinterpret_cast<char16_t*>(block->result);
                const size_t n = std::min<size_t>(answer.size(), block->parm2 - 1);
                std::copy_n(answer.data(), n, buffer);
                buffer[n] = 0;
            }
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

} // extern "C"
