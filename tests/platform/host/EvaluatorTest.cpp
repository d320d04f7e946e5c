// The calculation language: literals, joins, calls, nesting and syntax errors.
#include "platform/host/Evaluator.h"
#include "platform/fmx/Fmx.h"
#include "platform/fmx/HostSide.h"
#include "platform/host/HostText.h"

#include <gtest/gtest.h>

namespace {

using fmhost::CalcError;

// Counts Count's calls so the syntax-error test can show that nothing ran.
int g_calls = 0;

// Count(a; b; ...) answers its parameters joined by ',' and counts its calls.
int32_t Count(int16_t, const FMX_ExprEnv*, const FMX_DataVect* parmsPtr, FMX_Data* resultPtr) {
    // Joins the parameters' text with ','; for example ("a"; 2; "c" & "d") gives "a,2,cd".
    ++g_calls;
    const fmx::DataVect parms = fmx::DataVect::Borrow(parmsPtr);
    std::u16string out;
    for (uint32_t i = 0; i < parms.Size(); ++i)
        out += (i ? u"," : u"") + parms.AtAsText(i).ToUnicode();
    fmx::Text text;
    text.AssignUnicode(out);
    // Returning 0 reports success; Nest returns 1 to report failure.
    fmx::Data::Borrow(resultPtr).SetAsText(text, fmx::Locale());
    return 0;
}

// Nest(calc) evaluates its parameter through the host while the host evaluates.
int32_t Nest(int16_t, const FMX_ExprEnv* env, const FMX_DataVect* parmsPtr, FMX_Data* resultPtr) {
    const fmx::DataVect parms = fmx::DataVect::Borrow(parmsPtr);
    fmx::Text calc;
    calc.SetText(parms.AtAsText(0));
    fmx::Data out;
    // A failing inner evaluation makes Nest return 1. The parameter-count test expects the outer
    // call to then fail with kCalcFunctionFailed.
    if (fmx::ExprEnv::Borrow(env).Evaluate(calc, out) != 0) return 1;
    fmx::Data::Borrow(resultPtr).SetAsText(out.GetAsText(), fmx::Locale());
    return 0;
}

class HostCalc : public ::testing::Test {
protected:
    void SetUp() override {
        fmxhost::ResetHost();
        // Count accepts 1 to 3 parameters and Nest exactly 1; calls outside these bounds are
        // expected to fail with kCalcParameterCount.
        Register(1, "Count", 1, 3, Count);
        Register(2, "Nest", 1, 1, Nest);
        // Host takes no parameters and answers "h". It is added to the evaluator directly, not
        // through plug-in registration.
        m_eval.AddFunction(u"Host", 0, 0, [](const fmhost::Evaluator::Args&) { return u"h"; });
        // Routes evaluations requested through the host, as Nest does, to m_eval. Success returns
        // 0 with the result in r; a CalcError becomes its code.
        fmxhost::SetEvaluator([this](const std::u16string& e, std::u16string& r) {
            try {
                r = m_eval.Evaluate(e);
                return 0;
            } catch (const CalcError& err) {
                return err.code();
            }
        });
        // Reset after registration so each test counts only its own calls.
        g_calls = 0;
    }
    void TearDown() override { fmxhost::ResetHost(); }

    static void Register(int16_t id, const char* name, int16_t min, int16_t max,
                         FMX_ExternalFunction fn) {
        fmx::Text n, p;
        n.Assign(name);
        p.Assign(name);
        ASSERT_EQ(fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar("Test"), id, n, p, min, max,
                                                         0, fn),
                  0);
    }
    std::string Eval(const std::string& utf8) {
        return fmhost::Utf16ToUtf8(m_eval.Evaluate(fmhost::Utf8ToUtf16(utf8)));
    }
    // Answers 0 when the calculation succeeds, otherwise the CalcError's code.
    int32_t ErrorOf(const std::string& utf8) {
        try {
            m_eval.Evaluate(fmhost::Utf8ToUtf16(utf8));
        } catch (const CalcError& e) {
            return e.code();
        }
        return 0;
    }

    fmhost::Evaluator m_eval;
};

TEST_F(HostCalc, LiteralsJoinsAndCalls) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {R"("say \"hi\"")", "say \"hi\""},
        {R"("a\\b")", "a\\b"},
        {R"("C:\dir\x")", "C:\\dir\\x"}, // other backslashes stay
        {"\"a\xC2\xB6"
         "b\"",
         "a\rb"}, // ¶ inside a text
        {"\"a\\\xC2\xB6"
         "b\"",
         "a\xC2\xB6"
         "b"},              // \¶ is a pilcrow itself
        {"\xC2\xB6", "\r"}, // ¶ on its own
        {"12", "12"},
        {"-3.50", "-3.50"},
        {" \"a\" & 1 &\t\"b\" ", "a1b"},
        {"(\"a\" & (\"b\")) & \"c\"", "abc"},
        {"count(\"x\")", "x"}, // any case
        {"Count( \"a\" ; 2 ; \"c\" & \"d\" )", "a,2,cd"},
        {"Count(Count(\"a\";\"b\"); Host)", "a,b,h"},
        {"Host()", "h"},
        {"Nest(\"Count(\\\"n\\\") & Host\")", "nh"}, // evaluation nested in a plug-in call
        {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
    };
    for (const auto& [calc, expect] : cases) {
        SCOPED_TRACE(calc);
        EXPECT_EQ(Eval(calc), expect);
    }
}

TEST_F(HostCalc, SyntaxErrorsCallNothing) {
    const char* cases[] = {
        "",
        "\"abc",
        "\"a\" &",
        "& \"a\"",
        "Count(",
        "Count(\"a\";)",
        "Count(\"a\" \"b\")",
        "\"a\" \"b\"",
        "1x",
        "-",
        "(\"a\"",
        "Get(\"x\")",
        "Count(;\"a\")",
        "Count(\"a\")) ",
        "$",
    };
    for (const char* calc : cases) {
        SCOPED_TRACE(calc);
        // Each bad calculation follows a valid Count call, so the whole expression must be
        // rejected before its first part runs; g_calls staying 0 confirms this.
        EXPECT_EQ(ErrorOf(std::string("Count(\"first\") & ") + calc), fmhost::kCalcSyntaxError);
    }
    EXPECT_EQ(g_calls, 0); // parsed whole before anything ran
    // 100000 levels of parentheses are expected to give the syntax error code.
    EXPECT_EQ(ErrorOf(std::string(100000, '(') + "1" + std::string(100000, ')')),
              fmhost::kCalcSyntaxError);
}

TEST_F(HostCalc, UnknownFunctionsAndParameterCounts) {
    EXPECT_EQ(ErrorOf("Nothing(1)"), fmhost::kCalcUnknownFunction);
    // A name without parentheses is a call with no parameters, which is below Count's minimum of
    // 1.
    EXPECT_EQ(ErrorOf("Count"), fmhost::kCalcParameterCount);
    EXPECT_EQ(ErrorOf("Count(1;2;3;4)"), fmhost::kCalcParameterCount);
    // One parameter exceeds Host's maximum of 0.
    EXPECT_EQ(ErrorOf("Host(1)"), fmhost::kCalcParameterCount);
    EXPECT_EQ(ErrorOf("Nest(\"Nothing\")"),
              fmhost::kCalcFunctionFailed); // the plug-in saw 1201 and failed
}

} // namespace
