/*
 * Parses calculation text into a CalcNode tree and evaluates it. The recursive-descent Parser
 * accepts quoted texts, numbers, the pilcrow as a return, parentheses, & joins and function calls
 * with ';'-separated parameters. On failure it throws CalcError with kCalcSyntaxError and a
 * 1-based position. Run walks the tree and evaluates a call's parameters before the call itself.
 * Call tries functions added with AddFunction before plug-in registrations found through
 * fmxhost::FindRegistration, checking the parameter count against whichever it uses.
 */
#include "platform/host/Evaluator.h"

#include "platform/fmx/HostSide.h"
#include "platform/host/HostText.h"

namespace fmhost {

struct CalcNode {
    // A bare name with no parentheses parses as a kCall with no parts, so it is still looked up as
    // a function.
    enum Kind { kText, kJoin, kCall } kind = kText;
    std::u16string text;         // kText: the value; kCall: the function name
    std::vector<CalcNode> parts; // kJoin: the joined parts; kCall: the parameters
};

namespace {

constexpr char16_t kPilcrow = 0x00B6;
// Depth grows by one for each parenthesis and each call parameter and is checked in ParseJoin, so
// 201 nested parentheses fail.
constexpr size_t kMaxDepth = 200; // bounds the parser's recursion

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool IsNameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool IsNameChar(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

class Parser {
public:
    explicit Parser(std::u16string_view text) : m_text(text) {}

    CalcNode ParseAll() {
        CalcNode node = ParseJoin(0);
        SkipSpace();
        if (m_pos < m_text.size())
            Fail("unexpected '" + Utf16ToUtf8(m_text.substr(m_pos, 1)) + "'");
        return node;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        // The position is 1-based: a fault at m_pos 0 reports character 1.
        throw CalcError(kCalcSyntaxError,
                        "syntax error at character " + std::to_string(m_pos + 1) + ": " + what);
    }
    void SkipSpace() {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos]))
            ++m_pos;
    }
    bool Take(char16_t c) {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    CalcNode ParseJoin(size_t depth) {
        if (depth > kMaxDepth) Fail("calculation nested too deeply");
        CalcNode first = ParseOperand(depth);
        // A lone operand is returned as it is, while "a" & "b" & "c" becomes one flat kJoin of
        // three parts.
        if (!Take(u'&')) return first;
        CalcNode join;
        join.kind = CalcNode::kJoin;
        join.parts.push_back(std::move(first));
        do
            join.parts.push_back(ParseOperand(depth));
        while (Take(u'&'));
        return join;
    }

    CalcNode ParseOperand(size_t depth) {
        SkipSpace();
        if (m_pos >= m_text.size()) Fail("a value is missing");
        const char16_t c = m_text[m_pos];
        if (c == u'"') return ParseText();
        if (c == kPilcrow) {
            ++m_pos;
            return Text(u"\r");
        }
        // A leading '-' or '.' starts a number, so -.5 is read as one value.
        if (IsDigit(c) || c == u'.' || c == u'-') return ParseNumber();
        if (c == u'(') {
            ++m_pos;
            CalcNode inner = ParseJoin(depth + 1);
            if (!Take(u')')) Fail("')' expected");
            return inner;
        }
        if (IsNameStart(c)) return ParseCall(depth);
        Fail("unexpected '" + Utf16ToUtf8(m_text.substr(m_pos, 1)) + "'");
    }

    static CalcNode Text(std::u16string value) {
        CalcNode n;
        n.text = std::move(value);
        return n;
    }

    CalcNode ParseText() {
        ++m_pos; // opening quote
        std::u16string value;
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos++];
            if (c == u'"') return Text(std::move(value));
            if (c == u'\\' && m_pos < m_text.size() &&
                (m_text[m_pos] == u'"' || m_text[m_pos] == u'\\' || m_text[m_pos] == kPilcrow)) {
                value += m_text[m_pos++];
            } else if (c == kPilcrow) {
                value += u'\r';
            } else {
                value += c;
            }
        }
        Fail("text without its closing quote");
    }

    CalcNode ParseNumber() {
        const size_t start = m_pos;
        if (m_text[m_pos] == u'-') ++m_pos;
        size_t digits = 0;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos]))
            ++m_pos, ++digits;
        if (m_pos < m_text.size() && m_text[m_pos] == u'.') {
            ++m_pos;
            while (m_pos < m_text.size() && IsDigit(m_text[m_pos]))
                ++m_pos, ++digits;
        }
        // Digits before and after the point both count, so "-.5" and "1." pass, "-" alone fails,
        // and "3a" fails on the next check.
        if (digits == 0) Fail("a number has no digits");
        if (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) Fail("a number runs into a name");
        // The number keeps its text as written and is not converted.
        return Text(std::u16string(m_text.substr(start, m_pos - start)));
    }

    std::u16string ParseName() {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && IsNameChar(m_text[m_pos]))
            ++m_pos;
        return std::u16string(m_text.substr(start, m_pos - start));
    }

    CalcNode ParseCall(size_t depth) {
        CalcNode call;
        call.kind = CalcNode::kCall;
        call.text = ParseName();
        if (!Take(u'(')) return call;
        // Get's single parameter is a name taken as literal text, not evaluated as a call.
        if (FoldCase(call.text) == u"GET") {
            SkipSpace();
            if (m_pos >= m_text.size() || !IsNameStart(m_text[m_pos])) Fail("Get needs a name");
            call.parts.push_back(Text(ParseName()));
            if (!Take(u')')) Fail("')' expected");
            return call;
        }
        // Empty parentheses give a call with no parameters.
        if (Take(u')')) return call;
        do
            call.parts.push_back(ParseJoin(depth + 1));
        while (Take(u';'));
        if (!Take(u')')) Fail("';' or ')' expected");
        return call;
    }

    std::u16string_view m_text;
    size_t m_pos = 0;
};

} // namespace

Calculation ParseCalculation(std::u16string_view text) {
    return Calculation(std::make_shared<const CalcNode>(Parser(text).ParseAll()));
}

void Evaluator::AddFunction(const std::u16string& name, int minArgs, int maxArgs, HostFunction fn) {
    // A later function under the same folded name replaces the earlier one.
    m_functions[FoldCase(name)] = Entry{minArgs, maxArgs, std::move(fn)};
}

std::u16string Evaluator::Evaluate(std::u16string_view text) const {
    return Evaluate(ParseCalculation(text));
}

std::u16string Evaluator::Evaluate(const Calculation& calc) const {
    return Run(calc.root()).text;
}

fmxhost::Value Evaluator::Run(const CalcNode& node) const {
    switch (node.kind) {
    case CalcNode::kText:
        return {node.text, std::nullopt};
    case CalcNode::kJoin: {
        // Joining reads every part as text; container data reads as empty.
        fmxhost::Value out;
        for (const CalcNode& part : node.parts)
            out.text += Run(part).text;
        return out;
    }
    case CalcNode::kCall: {
        std::vector<fmxhost::Value> args;
        args.reserve(node.parts.size());
        for (const CalcNode& part : node.parts)
            args.push_back(Run(part));
        return Call(node.text, args);
    }
    }
    return {};
}

namespace {
void CheckCount(const std::u16string& name, size_t count, int minArgs, int maxArgs) {
    // A negative minArgs counts as 0 and a negative maxArgs means no upper limit. With a range of
    // 1 to 2, three parameters fail with "f: 3 parameters where it takes 1 to 2".
    if (count < static_cast<size_t>(std::max(minArgs, 0)) ||
        (maxArgs >= 0 && count > static_cast<size_t>(maxArgs)))
        throw CalcError(kCalcParameterCount,
                        Utf16ToUtf8(name) + ": " + std::to_string(count) +
                            " parameters where it takes " + std::to_string(minArgs) +
                            (maxArgs < 0 ? " or more" : " to " + std::to_string(maxArgs)));
}
} // namespace

fmxhost::Value Evaluator::Call(const std::u16string& name,
                               const std::vector<fmxhost::Value>& args) const {
    // Host functions take precedence over a plug-in registration of the same name, and they
    // receive only each parameter's text, not its container data.
    if (auto it = m_functions.find(FoldCase(name)); it != m_functions.end()) {
        CheckCount(name, args.size(), it->second.minArgs, it->second.maxArgs);
        Args texts;
        texts.reserve(args.size());
        for (const fmxhost::Value& a : args)
            texts.push_back(a.text);
        return {it->second.fn(texts), std::nullopt};
    }
    const auto reg = fmxhost::FindRegistration(name);
    if (!reg) throw CalcError(kCalcUnknownFunction, "unknown function " + Utf16ToUtf8(name));
    CheckCount(name, args.size(), reg->minParms, reg->maxParms);
    fmxhost::Value result;
    // Registered functions get the full values, container data included; any nonzero answer,
    // kCallbackThrew among them, becomes kCalcFunctionFailed.
    const int32_t err = fmxhost::CallRegistered(*reg, args, result);
    if (err)
        throw CalcError(kCalcFunctionFailed,
                        Utf16ToUtf8(name) + " answered error " + std::to_string(err));
    return result;
}

} // namespace fmhost
