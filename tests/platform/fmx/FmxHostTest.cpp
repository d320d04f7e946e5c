// Function registration, the call block's services, fault injection and the
// record of calls.
#include "platform/fmx/Fmx.h"
#include "platform/fmx/HostSide.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The fake host is reset before and after each test, and call recording is turned on, so Recorded
// sees only the calls the test itself made.
class FmxHost : public ::testing::Test {
protected:
    void SetUp() override {
        fmxhost::ResetHost();
        fmxhost::SetCallRecording(true);
    }
    void TearDown() override { fmxhost::ResetHost(); }

    // The name text is passed both as the function's name and as its prototype. The four
    // characters of the plug-in id are packed into one QuadChar. Minimum 0, maximum -1 and flags
    // 0xFF01 are fixed, and the RegistrationAndUnregistration test reads them back. Every
    // registration gets Echo as its callback.
    static int32_t Register(int16_t id, const char* name, const char* pluginId = "Mxru") {
        fmx::Text n, p;
        n.Assign(name);
        p.Assign(name);
        return fmx::ExprEnv::RegisterExternalFunction(
            fmx::QuadChar(pluginId[0], pluginId[1], pluginId[2], pluginId[3]), id, n, p, 0, -1,
            0xFF01, Echo);
    }
    // Unregistration always names the "Mxru" id, so it cannot reach the "Othr" registration.
    static int32_t Unregister(int16_t id) {
        return fmx::ExprEnv::UnRegisterExternalFunction(fmx::QuadChar("Mxru"), id);
    }

    // Answers its parameters joined by '+', in the first parameter's locale.
    static int32_t Echo(int16_t, const FMX_ExprEnv*, const FMX_DataVect* parmsPtr,
                        FMX_Data* resultPtr) {
        // For example, parameters "a" and "€" give "a+€". The result's locale tells which branch
        // ran: the first parameter's locale, or the system locale when there are none.
        const fmx::DataVect parms = fmx::DataVect::Borrow(parmsPtr);
        fmx::Text out, plus;
        plus.Assign("+");
        for (uint32_t i = 0; i < parms.Size(); ++i) {
            if (i) out.AppendText(plus);
            out.AppendText(parms.AtAsText(i));
        }
        fmx::Data result = fmx::Data::Borrow(resultPtr);
        if (parms.Size())
            result.SetAsText(out, parms.At(0).GetLocale());
        else
            result.SetAsText(out, fmx::Locale(kFMX_LocaleSystem));
        return 0;
    }

    // Each recorded call with the given name becomes "detail = answer", in the order the host saw
    // the calls.
    static std::vector<std::string> Recorded(const std::string& call) {
        std::vector<std::string> out;
        for (const auto& r : fmxhost::Calls())
            if (r.call == call) out.push_back(r.detail + " = " + std::to_string(r.answer));
        return out;
    }
};

TEST_F(FmxHost, RegistrationAndUnregistrationAreRecorded) {
    EXPECT_EQ(Register(0, "Cvst_DefineRealmXML"), 0);
    EXPECT_EQ(Register(100, "Cvst_Version"), 0);
    EXPECT_NE(Register(5, "CVST_VERSION"), 0);       // the name is taken by another function
    EXPECT_EQ(Register(7, "Cvst_Other", "Othr"), 0); // another plug-in id
    EXPECT_NE(Register(8, ""), 0);                   // an empty name is refused
    EXPECT_EQ(Register(100, "Cvst_Version2"), 0);    // same id again replaces
    EXPECT_EQ(Unregister(0), 0);
    EXPECT_NE(Unregister(0), 0); // no longer registered

    // Two registrations are left. Id 0 was unregistered, id 100 was replaced by Cvst_Version2, and
    // the refused ids 5 and 8 were never stored. The lowercase lookups below still find mixed-case
    // names, so names are matched without regard to case.
    ASSERT_EQ(fmxhost::Registrations().size(), 2u); // Version2 and Other
    EXPECT_FALSE(fmxhost::FindRegistration(u"cvst_definerealmxml"));
    const auto version = fmxhost::FindRegistration(u"cvst_version2");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->pluginId, "Mxru");
    EXPECT_EQ(version->functionId, 100);
    EXPECT_EQ(version->maxParms, -1);
    EXPECT_EQ(version->flags, 0xFF01u);

    // Refused registrations are recorded too, with answer 1. The empty name leaves two spaces
    // between the id and the "=".
    EXPECT_EQ(
        Recorded("FM_ExprEnv_RegisterExternalFunction"),
        (std::vector<std::string>{"Mxru 0 Cvst_DefineRealmXML = 0", "Mxru 100 Cvst_Version = 0",
                                  "Mxru 5 CVST_VERSION = 1", "Othr 7 Cvst_Other = 0", "Mxru 8  = 1",
                                  "Mxru 100 Cvst_Version2 = 0"}));
    EXPECT_EQ(Recorded("FM_ExprEnv_UnRegisterExternalFunction"),
              (std::vector<std::string>{"Mxru 0 = 0", "Mxru 0 = 1"}));
}

TEST_F(FmxHost, RefusedRegistrationAnswersTheGivenCode) {
    // Only the registration with id 3 is refused, with answer 42, and it is not stored. Ids 2 and
    // 4 on either side succeed. After ResetFaults the same call is accepted.
    fmxhost::RefuseRegistration(3, 42);
    EXPECT_EQ(Register(2, "A"), 0);
    EXPECT_EQ(Register(3, "B"), 42);
    EXPECT_EQ(Register(4, "C"), 0);
    EXPECT_FALSE(fmxhost::FindRegistration(u"B"));
    fmxhost::ResetFaults();
    EXPECT_EQ(Register(3, "B"), 0);
}

TEST_F(FmxHost, CallRegisteredPassesTextsInTheFilesLocale) {
    ASSERT_EQ(Register(1, "Echo"), 0);
    const auto echo = fmxhost::FindRegistration(u"Echo");
    std::u16string result;
    int32_t locale = -1;
    // Parameters arrive in the file's locale, and Echo passes that locale on to its result. With
    // no parameters it falls back to the system locale.
    EXPECT_EQ(fmxhost::CallRegistered(*echo, {u"a", u"\u20AC"}, result, &locale), 0);
    EXPECT_EQ(result, u"a+\u20AC");
    EXPECT_EQ(locale, kFMX_LocaleFile);
    EXPECT_EQ(fmxhost::CallRegistered(*echo, {}, result, &locale), 0);
    EXPECT_EQ(locale, kFMX_LocaleSystem);

    // The copy keeps the registration's other fields but its callback throws. CallRegistered turns
    // the exception into kCallbackThrew instead of letting it escape.
    fmxhost::Registration thrower = *echo;
    thrower.callback = [](int16_t, const FMX_ExprEnv*, const FMX_DataVect*, FMX_Data*) -> int32_t {
        throw std::runtime_error("x");
    };
    EXPECT_EQ(fmxhost::CallRegistered(thrower, {}, result), fmxhost::kCallbackThrew);
}

TEST_F(FmxHost, HandlesThroughTheCallBlock) {
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    ASSERT_EQ(block, fmxhost::CallBlock()); // one block for the host's life
    FMX_Handle h = fmxhost::NewHandle(0);
    block->setHandleSize(h, 5);
    EXPECT_EQ(block->memoryError(), 0);
    EXPECT_EQ(block->getHandleSize(h), 5);
    block->lockHandle(h);
    // The handle's bytes are written through *h only while it is locked, which the lock count
    // confirms.
    std::memcpy(*h, "hello", 5);
    EXPECT_EQ(fmxhost::HandleLockCount(h), 1);
    block->unlockHandle(h);
    EXPECT_EQ(fmxhost::HandleLockCount(h), 0);
    EXPECT_EQ(fmxhost::HandleBytes(h), "hello");

    fmxhost::FailHandleResizes(1);
    block->setHandleSize(h, 70000);
    EXPECT_NE(block->memoryError(), 0);
    EXPECT_EQ(block->getHandleSize(h), 5); // the failed resize kept the size
    EXPECT_EQ(block->memoryError(), 0);    // a later call clears the error
    // Shrinking a handle keeps its leading bytes, so "hello" becomes "he". A null handle sets the
    // memory error rather than faulting.
    block->setHandleSize(h, 2);
    EXPECT_EQ(fmxhost::HandleBytes(h), "he");
    block->setHandleSize(nullptr, 1);
    EXPECT_NE(block->memoryError(), 0);
    fmxhost::DisposeHandle(h);
}

TEST_F(FmxHost, StartScriptAndCurrentEnvironment) {
    FMX_ExternCallStruct* block = fmxhost::CallBlock();
    fmx::Text db, script;
    db.Assign("Uploads.fp7");
    script.Assign("Process \x93new\x94"); // typographic quotes in Windows-1252
    // Without a script starter the call answers kNoScriptStarter. It is still recorded, as the
    // first entry below shows.
    EXPECT_EQ(block->startScript(db.get(), script.get(), 3, nullptr), fmxhost::kNoScriptStarter);

    std::u16string seenFile, seenScript;
    // The starter answers 0 only for control 3, and 9 for any other control. The script name
    // reaches it as UTF-16, with the Windows-1252 quote bytes 0x93 and 0x94 turned into U+201C and
    // U+201D.
    fmxhost::SetScriptStarter(
        [&](const std::u16string& f, const std::u16string& s, uint8_t control) {
            seenFile = f;
            seenScript = s;
            return int16_t(control == 3 ? 0 : 9);
        });
    EXPECT_EQ(block->startScript(db.get(), script.get(), 3, nullptr), 0);
    EXPECT_EQ(seenFile, u"Uploads.fp7");
    EXPECT_EQ(seenScript, u"Process \u201Cnew\u201D");
    // A forced answer wins over the installed starter's answer.
    fmxhost::ForceStartScriptAnswer(-4);
    EXPECT_EQ(block->startScript(db.get(), script.get(), 3, nullptr), -4);

    fmx::ExprEnv env;
    EXPECT_EQ(block->currentEnv(env.get()), 0);
    fmxhost::ForceCurrentEnvAnswer(7);
    EXPECT_EQ(block->currentEnv(env.get()), 7);
    // Recorded details are UTF-8, so the typographic quotes appear as three-byte sequences.
    EXPECT_EQ(Recorded("startScript"),
              (std::vector<std::string>{"Uploads.fp7 Process \xE2\x80\x9Cnew\xE2\x80\x9D = 100",
                                        "Uploads.fp7 Process \xE2\x80\x9Cnew\xE2\x80\x9D = 0",
                                        "Uploads.fp7 Process \xE2\x80\x9Cnew\xE2\x80\x9D = -4"}));
}

TEST_F(FmxHost, EvaluateGoesToTheHostsEvaluator) {
    fmx::ExprEnv env;
    fmx::Text calc;
    calc.Assign("DatabaseNames");
    fmx::Data out;
    // With no evaluator installed, Evaluate answers kNoEvaluator.
    EXPECT_EQ(env.Evaluate(calc, out), fmxhost::kNoEvaluator);

    // The evaluator accepts only the exact expression "DatabaseNames". Anything else answers 1200
    // and leaves the result unset.
    fmxhost::SetEvaluator([](const std::u16string& expression, std::u16string& result) {
        if (expression != u"DatabaseNames") return 1200;
        result = u"A\rB";
        return 0;
    });
    EXPECT_EQ(env.Evaluate(calc, out), 0);
    EXPECT_EQ(out.GetAsText().ToBytes(), "A\rB");

    calc.Assign("bad(");
    EXPECT_EQ(env.Evaluate(calc, out), 1200);
    EXPECT_EQ(out.GetAsText().ToBytes(), "A\rB"); // a failed evaluation leaves the result

    // A forced answer wins over the evaluator's own answer.
    fmxhost::ForceEvaluateAnswer(5);
    calc.Assign("DatabaseNames");
    EXPECT_EQ(env.Evaluate(calc, out), 5);
}

// With recording off, an Assign leaves no record. Once recording is on, a single Assign leaves
// exactly one record, with status 0.
TEST_F(FmxHost, RecordingIsOffUnlessAsked) {
    fmxhost::SetCallRecording(false);
    fmxhost::ClearCalls();
    fmx::Text t;
    t.Assign("x");
    EXPECT_TRUE(fmxhost::Calls().empty());
    fmxhost::SetCallRecording(true);
    t.Assign("y");
    ASSERT_EQ(fmxhost::Calls().size(), 1u);
    EXPECT_EQ(fmxhost::Calls()[0].call, "FM_Text_Assign");
    EXPECT_EQ(fmxhost::Calls()[0].status, 0);
}

} // namespace
