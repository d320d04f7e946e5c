// Parameter sets and the parameter-syntax parser. See Plugin_vars.h.
#include "core/Plugin_vars.h"

#include "core/Plugin_common.h"

#include <cstdint>
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// clsSingleVar

namespace {

// A deep copy of `source`, or none when memory runs out on the way.
clsMultiVar* CopyNestedSet(const clsMultiVar* source) {
    if (!source) return nullptr;
    clsMultiVar* copy = nullptr;
    try {
        copy = new clsMultiVar;
        for (const clsSingleVar& var : source->Vars)
            copy->Vars.push_back(var);
    } catch (...) {
        delete copy;
        copy = nullptr;
    }
    return copy;
}

} // namespace

clsSingleVar::clsSingleVar() : type(VarEmpty), number(0), array(nullptr) {}

clsSingleVar::clsSingleVar(const clsSingleVar& other)
    : type(other.type), name(other.name), value(other.value), number(other.number),
      array(CopyNestedSet(other.array)) {}

clsSingleVar& clsSingleVar::operator=(const clsSingleVar& other) {
    if (this == &other) return *this;
    // Copy first: the source may live inside the set this variable is about to drop.
    clsMultiVar* copy = CopyNestedSet(other.array);
    type = other.type;
    name = other.name;
    value = other.value;
    number = other.number;
    delete array;
    array = copy;
    return *this;
}

clsSingleVar::~clsSingleVar() {
    Clear();
}

void clsSingleVar::Clear() {
    type = VarEmpty;
    name.clear();
    value.clear();
    number = 0;
    delete array;
    array = nullptr;
}

int32_t clsSingleVar::GetNumber() const {
    return number;
}

std::string clsSingleVar::ToString() const {
    switch (type) {
    case VarString:
    case VarText:
        return value;
    case VarNumber:
        return std::to_string(number);
    case VarArray: {
        std::string text = "{";
        if (array) {
            bool first = true;
            for (const clsSingleVar& var : array->Vars) {
                if (!first) text += "; ";
                first = false;
                if (!var.name.empty()) text += var.name + "=";
                text += var.ToString();
            }
        }
        return text + "}";
    }
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------
// clsMultiVar

namespace {

template <typename It, typename List> bool FindIn(List& vars, std::string_view name, It& pos) {
    const std::string key = AnsiUpperCase(Trim(name));
    for (It it = vars.begin(); it != vars.end(); ++it) {
        if (AnsiUpperCase(it->name) == key) {
            pos = it;
            return true;
        }
    }
    return false;
}

} // namespace

bool clsMultiVar::FindVar(std::string_view name, VarContainer::iterator& pos) {
    return FindIn<VarContainer::iterator>(Vars, name, pos);
}

bool clsMultiVar::FindVar(std::string_view name, VarContainer::const_iterator& pos) const {
    return FindIn<VarContainer::const_iterator>(Vars, name, pos);
}

// ---------------------------------------------------------------------------
// Parsing and typing

namespace {

// One set being filled: the set, how deeply it is nested (0 for the caller's
// own set, so that a deeply nested text ends with an error rather than with
// the stack), and its variables by key (the name upper-cased), so that finding
// a name costs the same however many variables the set holds. It answers what
// clsMultiVar::FindVar answers, the first variable of a key, as long as every
// change to the set while it lives goes through it. The key table is built at
// the first look-up, so a fill that never looks a name up never pays for it.
class VarTarget {
public:
    VarTarget(clsMultiVar& set, int32_t depth) : set(set), depth(depth) {}
    VarTarget(const VarTarget&) = delete;
    VarTarget& operator=(const VarTarget&) = delete;

    // As clsMultiVar::FindVar.
    bool Find(std::string_view name, VarContainer::iterator& pos) {
        Index();
        const auto found = m_keys.find(AnsiUpperCase(Trim(name)));
        if (found == m_keys.end() || found->second.empty()) return false;
        pos = found->second.front();
        return true;
    }
    // A new variable at the end of the set; `nested` is owned by it from here.
    void Append(uint8_t type, const std::string& n, const std::string& text, int32_t number,
                clsMultiVar* nested) {
        try {
            clsSingleVar& var = set.Vars.emplace_back();
            var.type = type;
            var.name = n;
            var.value = text;
            var.number = number;
            var.array = nested;
        } catch (...) {
            delete nested;
            throw;
        }
        if (m_indexed) Add(std::prev(set.Vars.end()));
    }
    // Takes `pos` (found by Find) out of the set.
    void Erase(VarContainer::iterator pos) {
        if (m_indexed) {
            std::vector<VarContainer::iterator>& same = m_keys[AnsiUpperCase(pos->name)];
            for (auto it = same.begin(); it != same.end(); ++it) {
                if (*it == pos) {
                    same.erase(it);
                    break;
                }
            }
        }
        set.Vars.erase(pos);
    }

    clsMultiVar& set;
    const int32_t depth;

private:
    void Index() {
        if (m_indexed) return;
        for (auto it = set.Vars.begin(); it != set.Vars.end(); ++it)
            Add(it);
        m_indexed = true;
    }
    void Add(VarContainer::iterator it) { m_keys[AnsiUpperCase(it->name)].push_back(it); }

    bool m_indexed = false;
    // Each key's variables in set order: several for unnamed values, for
    // repeated names written in quotes, and for repeats the set held before.
    std::unordered_map<std::string, std::vector<VarContainer::iterator>> m_keys;
};

std::string ParseLines(VarTarget& target, const StringList& lines, bool rejectDuplicates);
std::string ParseOneText(clsMultiVar& set, const std::string& text, bool rejectDuplicates,
                         int32_t depth);
std::string AddVariableAt(VarTarget& target, const std::string& name, const std::string& value,
                          bool trustedName);
std::string SetVariableAt(VarTarget& target, const std::string& name, const std::string& value);

bool IsQuote(char ch) {
    return ch == '\'' || ch == '"';
}
bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// How a trimmed, non-empty value is typed by its first and last characters.
enum class ValueKind { String, Number, Array, OpenQuote, OpenBrace };

ValueKind ClassifyValue(const std::string& v) {
    const char first = v.front();
    if (IsQuote(first)) return v.back() == first ? ValueKind::String : ValueKind::OpenQuote;
    if (first == '{') return v.back() == '}' ? ValueKind::Array : ValueKind::OpenBrace;
    if (IsDigit(first) || first == '-') {
        if (v.size() == 1 && first == '-') return ValueKind::String;
        for (size_t i = 1; i < v.size(); ++i)
            if (!IsDigit(v[i])) return ValueKind::String;
        return ValueKind::Number;
    }
    return ValueKind::String;
}

// The decimal value of [-]digits; 0 when it does not fit in 32 bits.
int32_t NumberValue(const std::string& v) {
    size_t i = 0;
    const bool negative = !v.empty() && v[0] == '-';
    if (negative) i = 1;
    if (i >= v.size()) return 0;
    int64_t magnitude = 0;
    for (; i < v.size(); ++i) {
        if (!IsDigit(v[i])) return 0;
        magnitude = magnitude * 10 + (v[i] - '0');
        if (magnitude > int64_t{INT32_MAX} + 1) return 0;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX) return 0;
    return static_cast<int32_t>(result);
}

// v without one pair of matching outer quotes (a lone quote becomes empty).
std::string Unquote(const std::string& v) {
    if (!v.empty() && IsQuote(v.front()) && v.back() == v.front())
        return v.size() < 2 ? std::string() : v.substr(1, v.size() - 2);
    return v;
}

// The trimmed text between the outer braces of v.
std::string BraceInner(const std::string& v) {
    return v.size() < 2 ? std::string() : Trim(std::string_view(v).substr(1, v.size() - 2));
}

std::string QuoteError(const std::string& n) {
    return "Ending Quote Not Found or Not Matched for String Variable named " + n + ".";
}
std::string BraceError(const std::string& n) {
    return "Closing Curly Bracket Not Found for Array Variable named " + n + ".";
}

// Makes the nested set of an array variable at `depth`, or answers why it
// cannot: out of memory, or nested too deeply (the same answer, since either
// way the set cannot be made).
clsMultiVar* NewNestedSet(int32_t depth) {
    if (depth >= kMaxArrayNesting) return nullptr;
    try {
        return new clsMultiVar;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// --- adders: always append at the end ---

std::string AddStringVariable(VarTarget& target, const std::string& name, const std::string& value,
                              bool trustedName) {
    const std::string n = Trim(name);
    const std::string v = Unquote(Trim(value));
    if (!trustedName && !n.empty()) {
        std::string error = CheckVariableName(target.set, n, false);
        if (!error.empty()) return error;
    }
    if (n.empty() || !v.empty()) target.Append(VarString, n, v, 0, nullptr);
    return {};
}

std::string AddNumberVariable(VarTarget& target, const std::string& name, const std::string& value,
                              bool trustedName) {
    const std::string n = Trim(name);
    const std::string v = Trim(value);
    if (!trustedName && !n.empty()) {
        std::string error = CheckVariableName(target.set, n, false);
        if (!error.empty()) return error;
    }
    if (!v.empty()) target.Append(VarNumber, n, {}, NumberValue(v), nullptr);
    return {};
}

std::string AddArrayVariable(VarTarget& target, const std::string& name, const std::string& value,
                             bool trustedName) {
    const std::string n = Trim(name);
    const std::string inner = BraceInner(Trim(value));
    if (!trustedName && !n.empty()) {
        std::string error = CheckVariableName(target.set, n, false);
        if (!error.empty()) return error;
    }
    if (inner.empty()) return {};
    clsMultiVar* nested = NewNestedSet(target.depth);
    if (!nested)
        return "Could not allocate memory for Array Variable" + (n.empty() ? "" : " named " + n) +
               ".";
    std::string error = ParseOneText(*nested, inner, false, target.depth + 1);
    if (!error.empty()) {
        delete nested;
        return error;
    }
    target.Append(VarArray, n, {}, 0, nested);
    return {};
}

std::string AddTextVariable(VarTarget& target, const std::string& name, const std::string& value) {
    const std::string n = Trim(name);
    const std::string v = Trim(value);
    if (!v.empty()) target.Append(VarText, n, v, 0, nullptr);
    return {};
}

// --- setters: replace the named variable in place, or append it ---

// The variable to replace, made ready for `type`: cleared first when it held
// another kind. Answers false when the set holds no such variable.
bool PrepareReplace(VarTarget& target, const std::string& n, uint8_t type,
                    VarContainer::iterator& pos) {
    if (!target.Find(n, pos)) return false;
    if (pos->type != type) pos->Clear();
    pos->type = type;
    pos->name = n; // the name as last written wins, capitals included (its key is the same)
    return true;
}

// Removes the first variable named n, when there is one.
void RemoveVariable(VarTarget& target, const std::string& n) {
    VarContainer::iterator pos;
    if (target.Find(n, pos)) target.Erase(pos);
}

std::string SetStringVariable(VarTarget& target, const std::string& name, const std::string& value,
                              uint8_t type = VarString) {
    const std::string n = Trim(name);
    if (n.empty()) return "Variable Name was blank.";
    const std::string v = type == VarString ? Unquote(Trim(value)) : Trim(value);
    if (v.empty()) {
        RemoveVariable(target, n);
        return {};
    }
    VarContainer::iterator pos;
    if (PrepareReplace(target, n, type, pos))
        pos->value = v;
    else
        target.Append(type, n, v, 0, nullptr);
    return {};
}

std::string SetTextVariable(VarTarget& target, const std::string& name, const std::string& value) {
    return SetStringVariable(target, name, value, VarText);
}

std::string SetNumberVariable(VarTarget& target, const std::string& name,
                              const std::string& value) {
    const std::string n = Trim(name);
    if (n.empty()) return "Variable Name was blank.";
    const std::string v = Trim(value);
    if (v.empty()) {
        RemoveVariable(target, n);
        return {};
    }
    VarContainer::iterator pos;
    if (PrepareReplace(target, n, VarNumber, pos))
        pos->number = NumberValue(v);
    else
        target.Append(VarNumber, n, {}, NumberValue(v), nullptr);
    return {};
}

std::string SetArrayVariable(VarTarget& target, const std::string& name, const std::string& value) {
    const std::string n = Trim(name);
    if (n.empty()) return "Variable Name was blank.";
    const std::string inner = BraceInner(Trim(value));
    if (inner.empty()) {
        RemoveVariable(target, n);
        return {};
    }
    const std::string noMemory = "Could not allocate memory for Array Variable named " + n + ".";
    VarContainer::iterator pos;
    if (PrepareReplace(target, n, VarArray, pos)) {
        if (pos->array) {
            pos->array->Vars.clear();
        } else if (!(pos->array = NewNestedSet(target.depth))) {
            return noMemory;
        }
        // On an error the variable keeps what was parsed before it.
        return ParseOneText(*pos->array, inner, false, target.depth + 1);
    }
    clsMultiVar* nested = NewNestedSet(target.depth);
    if (!nested) return noMemory;
    std::string error = ParseOneText(*nested, inner, false, target.depth + 1);
    if (!error.empty()) {
        delete nested;
        return error;
    }
    target.Append(VarArray, n, {}, 0, nested);
    return {};
}

// --- the two typing doors ---

std::string AddVariableAt(VarTarget& target, const std::string& name, const std::string& value,
                          bool trustedName) {
    const std::string n = Trim(name);
    const std::string v = Trim(value);
    if (n.empty() && v.empty()) return AddStringVariable(target, {}, {}, true);
    if (!n.empty() && IsQuote(n.front())) return AddTextVariable(target, n, v);
    if (v.empty()) return AddStringVariable(target, n, {}, trustedName);
    if (!trustedName) {
        std::string error = CheckVariableName(target.set, n, false);
        if (!error.empty()) return error;
    }
    switch (ClassifyValue(v)) {
    case ValueKind::OpenQuote:
        return QuoteError(n);
    case ValueKind::OpenBrace:
        return BraceError(n);
    case ValueKind::Array:
        return AddArrayVariable(target, n, v, true);
    case ValueKind::Number:
        return AddNumberVariable(target, n, v, true);
    case ValueKind::String:
        break;
    }
    return AddStringVariable(target, n, v, true);
}

std::string SetVariableAt(VarTarget& target, const std::string& name, const std::string& value) {
    const std::string n = Trim(name);
    const std::string v = Trim(value);
    if (n.empty()) return "Variable Name was blank.";
    if (v.empty()) {
        RemoveVariable(target, n);
        return {};
    }
    if (IsQuote(n.front())) return SetTextVariable(target, n, v);
    switch (ClassifyValue(v)) {
    case ValueKind::OpenQuote:
        return QuoteError(n);
    case ValueKind::OpenBrace:
        return BraceError(n);
    case ValueKind::Array:
        return SetArrayVariable(target, n, v);
    case ValueKind::Number:
        return SetNumberVariable(target, n, v);
    case ValueKind::String:
        break;
    }
    return SetStringVariable(target, n, v);
}

// --- the parser ---

// The parameter text is read character by character by a small state machine;
// the states are those of the syntax: a variable's start, a name (or bare
// value), what follows a name, a value's start, its opening quote, the value,
// its closing quote, a braced value, and a variable's end. State 1 skips
// spaces and tabs and then hands the character to `follow`.
enum State : uint8_t {
    Start = 0,
    SkipBlanks = 1,
    Name = 2,
    AfterName = 3,
    ValueStart = 4,
    OpenQuote = 5,
    InValue = 6,
    CloseQuote = 7,
    InBraces = 8,
    End = 9,
};

class Parser {
public:
    Parser(VarTarget& target, const StringList& lines, bool rejectDuplicates)
        : m_target(target), m_lines(lines), m_reject(rejectDuplicates) {}

    std::string Run() {
        if (m_lines.empty()) return {};
        LoadLine(0);
        for (;;) {
            if (m_reexamine)
                m_reexamine = false;
            else
                ReadNext();
            if (!Step()) return m_result;
        }
    }

private:
    void LoadLine(size_t index) {
        m_lineIndex = index;
        m_line = Trim(m_lines[index]) + " ";
        m_pos = 0;
    }

    void ReadNext() {
        if (m_end) return;
        if (m_pos >= m_line.size()) {
            if (m_lineIndex + 1 < m_lines.size()) {
                LoadLine(m_lineIndex + 1);
                // A value that runs over a line end keeps the break.
                if (m_state == InValue) m_value += '\r';
            } else {
                m_line.clear();
                m_end = true;
                return; // the current character stays the last one read
            }
        }
        m_ch = m_line[m_pos++];
    }

    void Keep() { m_reexamine = true; }
    void SkipThen(State next) {
        m_state = SkipBlanks;
        m_follow = next;
    }
    bool Fail(std::string error) {
        m_result = std::move(error);
        return false;
    }

    // Handles the current character; false ends the parse.
    bool Step() {
        switch (m_state) {
        case Start:
            if (m_end) return false;
            m_name.clear();
            m_value.clear();
            m_braces = 0;
            m_quote = 0;
            m_escape = false;
            m_state = m_ch == '{' ? InBraces : IsQuote(m_ch) ? OpenQuote : Name;
            Keep();
            return true;

        case SkipBlanks:
            if (!m_end && (m_ch == ' ' || m_ch == '\t')) return true;
            m_state = m_follow;
            Keep();
            return true;

        case Name:
            if (m_end || m_ch == ';') {
                BareValue();
                return true;
            }
            if (m_ch == ' ' || m_ch == '=') {
                std::string error = CheckName();
                if (!error.empty()) return Fail(std::move(error));
                SkipThen(AfterName);
                Keep();
                return true;
            }
            m_name += m_ch;
            return true;

        case AfterName:
            if (m_end || m_ch == ';') {
                BareValue();
                return true;
            }
            if (m_ch == '=') {
                SkipThen(ValueStart);
                return true;
            }
            return Fail("Expected an equals or semicolon after: " + m_name);

        case ValueStart:
            m_value.clear();
            m_braces = 0;
            m_quote = 0;
            m_escape = false;
            if (m_end || m_ch == ';')
                m_state = End;
            else
                m_state = m_ch == '{' ? InBraces : IsQuote(m_ch) ? OpenQuote : InValue;
            Keep();
            return true;

        case OpenQuote:
            m_quote = m_ch;
            m_value += m_ch;
            m_state = InValue;
            return true;

        case InValue:
            if (m_end || (m_ch == ';' && !m_escape)) {
                if (m_quote) {
                    return Fail(m_name.empty()
                                    ? "Ending Quote not Found for Unnamed Variable " + m_value + "."
                                    : "Ending Quote not Found for Variable named " + m_name + ".");
                }
                m_state = End;
                Keep();
                return true;
            }
            if (m_quote && m_ch == m_quote && !m_escape) {
                m_state = CloseQuote;
                Keep();
                return true;
            }
            // \' \" \\ \; give the character alone; a backslash before
            // anything else stays.
            if (m_escape && !(IsQuote(m_ch) || m_ch == '\\' || m_ch == ';')) m_value += '\\';
            if (m_ch == '\\' && !m_escape) {
                m_escape = true;
            } else {
                m_escape = false;
                m_value += m_ch;
            }
            return true;

        case CloseQuote:
            m_value += m_ch;
            SkipThen(End);
            return true;

        case InBraces:
            if (m_end) {
                const std::string tail = m_name.empty() ? "for Unnamed Variable " + m_value
                                                        : "for Variable named " + m_name;
                return Fail("The number of closing Curly Brackets does not Match the number of "
                            "opening Curly Brackets " +
                            tail + ".");
            }
            if (m_ch == '{') ++m_braces;
            if (m_ch == '}') --m_braces;
            m_value += m_ch;
            if (m_braces == 0) SkipThen(End);
            return true;

        case End:
            if (m_end || m_ch == ';') {
                std::string error = AddCurrent();
                if (!error.empty()) return Fail(std::move(error));
                if (m_end) return false;
                SkipThen(Start);
                return true;
            }
            if (m_ch == '=') {
                if (!m_name.empty())
                    return Fail("Unexpected Equals after Value for the Variable named " + m_name +
                                ".");
                m_name = m_value;
                m_value.clear();
                SkipThen(ValueStart);
                return true;
            }
            return Fail(m_name.empty()
                            ? "Expected a Semicolon after the Value " + m_value + "."
                            : "Expected a Semicolon after the Value for the Variable named " +
                                  m_name + ".");
        }
        return false;
    }

    // A name with no value after it stands alone: it is an unnamed value.
    void BareValue() {
        m_value = m_name;
        m_name.clear();
        m_state = End;
        Keep();
    }

    // CheckVariableName with the duplicate test through the set's key table.
    std::string CheckName() {
        std::string error = CheckVariableName(m_target.set, m_name, false);
        if (!error.empty() || !m_reject) return error;
        VarContainer::iterator pos;
        if (!Trim(m_name).empty() && m_target.Find(m_name, pos))
            return "Duplicate Variable Name: " + m_name;
        return {};
    }

    std::string AddCurrent() {
        if (m_name.empty()) return AddVariableAt(m_target, {}, m_value, false);
        if (m_reject) return AddVariableAt(m_target, m_name, m_value, true);
        return SetVariableAt(m_target, m_name, m_value);
    }

    VarTarget& m_target;
    const StringList& m_lines;
    const bool m_reject;

    size_t m_lineIndex = 0;
    size_t m_pos = 0; // 0-based index of the next character in m_line
    std::string m_line;
    char m_ch = 0;
    bool m_end = false;
    bool m_reexamine = false;
    State m_state = Start;
    State m_follow = Start;
    std::string m_name;
    std::string m_value;
    int32_t m_braces = 0;
    char m_quote = 0;
    bool m_escape = false;
    std::string m_result;
};

std::string ParseLines(VarTarget& target, const StringList& lines, bool rejectDuplicates) {
    return Parser(target, lines, rejectDuplicates).Run();
}

std::string ParseOneText(clsMultiVar& set, const std::string& text, bool rejectDuplicates,
                         int32_t depth) {
    StringList lines;
    try {
        lines.push_back(text);
    } catch (const std::bad_alloc&) {
        return "Could not allocate memory for Variables";
    }
    VarTarget target(set, depth);
    return ParseLines(target, lines, rejectDuplicates);
}

} // namespace

std::string ParseVariables(clsMultiVar& set, const StringList& lines, bool rejectDuplicates) {
    VarTarget target(set, 0);
    return ParseLines(target, lines, rejectDuplicates);
}

std::string ParseVariablesText(clsMultiVar& set, const std::string& text, bool rejectDuplicates) {
    return ParseOneText(set, text, rejectDuplicates, 0);
}

std::string AddVariable(clsMultiVar& set, const std::string& name, const std::string& value,
                        bool trustedName) {
    VarTarget target(set, 0);
    return AddVariableAt(target, name, value, trustedName);
}

std::string SetVariable(clsMultiVar& set, const std::string& name, const std::string& value) {
    VarTarget target(set, 0);
    return SetVariableAt(target, name, value);
}

std::string CheckVariableName(const clsMultiVar& set, const std::string& name,
                              bool testDuplicates) {
    const std::string key = AnsiUpperCase(Trim(name));
    if (key.find_first_of(" $'\"{};") != std::string::npos) {
        return "Invalid Variable Name: " + name +
               "; Variable Names cannot contain the following: space,\",',$,{,},;";
    }
    VarContainer::const_iterator pos;
    if (testDuplicates && !key.empty() && set.FindVar(key, pos))
        return "Duplicate Variable Name: " + name;
    return {};
}
