// Parameter sets and the parameter-syntax parser.
#include "core/Plugin_vars.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Every "Invalid Variable Name" message ends with this text, appended straight after the offending
// name, so the expected errors below are built as the prefix, then the name, then this constant.
const char* const kForbidden = "; Variable Names cannot contain the following: space,\",',$,{,},;";

// One line per variable: name, a type letter (s string, n number, t text,
// a array) and the content; arrays list their variables inside braces.
std::string Describe(const clsMultiVar& set) {
    std::string out;
    for (const clsSingleVar& var : set.Vars) {
        // The separator goes only before the second and later variables, so an empty set describes
        // as "" and a set holding one unnamed empty string as "=s:".
        if (!out.empty()) out += " | ";
        out += var.name + "=";
        switch (var.type) {
        case VarString:
            out += "s:" + var.value;
            break;
        case VarNumber:
            out += "n:" + std::to_string(var.number);
            break;
        case VarText:
            out += "t:" + var.value;
            break;
        case VarArray:
            // A null array pointer prints as "-", which keeps a VarArray without a set apart from
            // an empty one, which prints "a:{}".
            out += "a:{" + (var.array ? Describe(*var.array) : std::string("-")) + "}";
            break;
        default:
            // Any other type prints as "?" and its number, so an unexpected type fails the
            // comparison instead of matching a known letter.
            out += "?" + std::to_string(var.type);
            break;
        }
    }
    return out;
}

// Holds both what ParseVariables returned and what the set held afterwards, so each case checks
// the error text and the variables that survived it.
struct Parsed {
    std::string error;
    std::string described;
};

// Each call parses into a new, empty set, so no case sees another's variables; duplicates are
// refused unless a test passes false.
Parsed Parse(const StringList& lines, bool rejectDuplicates = true) {
    clsMultiVar set;
    std::string error = ParseVariables(set, lines, rejectDuplicates);
    return {error, Describe(set)};
}

struct ParseCase {
    std::vector<std::string> lines;
    std::string described;
};

// Each case must parse with no error. The number rule shows here: "c=007" becomes n:7 and "b=-0"
// n:0, while "d=+5", "a=-" and "x=12a" stay strings; "e=2147483648" and the twenty-digit value are
// numbers holding 0, whereas "m=-2147483648" keeps its value. Empty values ("a=", "a=''", "a={}")
// add nothing, yet a line that is empty or only ";" adds one unnamed empty string.
TEST(ParamsParse, TextsBecomeTypedSets) {
    const std::vector<ParseCase> cases = {
        {{"realm=Upload; port=8080"}, "realm=s:Upload | port=n:8080"},
        {{"a = 'x\\; y'"}, "a=s:x; y"},
        {{"a = it's"}, "a=s:it's"},
        {{"a = 'it\\'s'"}, "a=s:it's"},
        {{"a = \"say 'hi'\""}, "a=s:say 'hi'"},
        {{"a = c:\\temp"}, "a=s:c:\\temp"},
        {{"a = x\\\\y"}, "a=s:x\\y"},
        {{"a = {b=1; c={d=2}}"}, "a=a:{b=n:1 | c=a:{d=n:2}}"},
        {{"x; 'y z'; 5; {q=1}"}, "=s:x | =s:y z | =n:5 | =a:{q=n:1}"},
        {{"'my name' = 5"}, "'my name'=t:5"},
        {{"\"q\" = 'a b'"}, "\"q\"=t:'a b'"},
        {{"a$b;"}, "=s:a$b"},
        {{"a=; b="}, ""},
        {{""}, "=s:"},
        {{";"}, "=s:"},
        {{"a=-; b=-0; c=007; d=+5; e=2147483648"}, "a=s:- | b=n:0 | c=n:7 | d=s:+5 | e=n:0"},
        {{"m=-2147483648; x=12a; y=99999999999999999999"}, "m=n:-2147483648 | x=s:12a | y=n:0"},
        {{"a={}"}, ""},
        {{"a={b=1; c=}"}, "a=a:{b=n:1}"},
        {{"a={b=1; b=2}"}, "a=a:{b=n:2}"},
        {{"{k}=1"}, "{k}=n:1"},
        {{"name\twith\ttab = v"}, "name\twith\ttab=s:v"},
        {{"  a  =  spaced value  ;  b\t=\t2  "}, "a=s:spaced value | b=n:2"},
        {{"a = ''"}, ""},
        {{"''"}, "=s:"},
        {{"a = ' '"}, "a=s: "},
        // A value running over a line end keeps the line's space and a CR.
        {{"a='x", "y'"}, "a=s:x \ry"},
        {{"a=x", "y"}, "a=s:x \ry"},
        // Elsewhere a line end is one space.
        {{"a=1;", "b=2"}, "a=n:1 | b=n:2"},
        {{"a", "=", "5"}, "a=n:5"},
        {{"a={b=1;", "c=2}"}, "a=a:{b=n:1 | c=n:2}"},
        // A backslash never joins two lines: it stays with the line's space.
        {{"a=x\\", "y"}, "a=s:x\\ \ry"},
        {{}, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        // The vector is copied into a StringList, one element per input line.
        Parsed p = Parse(StringList(c.lines.begin(), c.lines.end()));
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.described, c.described);
    }
}

struct ErrorCase {
    std::string text;
    std::string error;
    std::string kept; // what the set holds after the error
};

// Each error is a fixed text naming the variable, or for an unnamed value quoting the rest of the
// text then " .", as in "'abc ."; kept must match the set afterwards, so variables finished before
// the error stay. The duplicate check ignores case and reports the later spelling: "a = 1; A = 2"
// answers "A" and keeps a=n:1.
TEST(ParamsParse, ErrorsAnswerFixedTextsAndKeepEarlierVariables) {
    // The trailing space lets the "for Variable named" or "for Unnamed Variable" ending be
    // appended directly.
    const std::string braces =
        "The number of closing Curly Brackets does not Match the number of opening Curly Brackets ";
    const std::vector<ErrorCase> cases = {
        {"a = 'x; y'", "Ending Quote not Found for Variable named a.", ""},
        {"'abc", "Ending Quote not Found for Unnamed Variable 'abc .", ""},
        {"z=1; a = {b='}'}", "Expected a Semicolon after the Value for the Variable named a.",
         "z=n:1"},
        {"'x' y", "Expected a Semicolon after the Value 'x'.", ""},
        {"a = 1; A = 2", "Duplicate Variable Name: A", "a=n:1"},
        {"hello world", "Expected an equals or semicolon after: hello", ""},
        {"a$b=1", "Invalid Variable Name: a$b" + std::string(kForbidden), ""},
        {"a}b = 1", "Invalid Variable Name: a}b" + std::string(kForbidden), ""},
        {"a = {b=1", braces + "for Variable named a.", ""},
        {"{b=1", braces + "for Unnamed Variable {b=1 .", ""},
        {"a = 'x' = 5", "Unexpected Equals after Value for the Variable named a.", ""},
        {"a = 1; b = 'q' r", "Expected a Semicolon after the Value for the Variable named b.",
         "a=n:1"},
        // Errors inside an array come out unchanged; the array is not added.
        {"a = 1; b = {c = 'x}", "Ending Quote not Found for Variable named c.", "a=n:1"},
        {"b = {x y}", "Expected an equals or semicolon after: x", ""},
        {"a = '", "Ending Quote not Found for Variable named a.", ""},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = Parse({c.text});
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.described, c.kept);
    }
}

// The empty first line is read as an unnamed value; the next line begins "a=1" with no semicolon
// between, so the error quotes an empty token after the colon and the set stays empty.
TEST(ParamsParse, EmptyFirstLineIsAnUnnamedValueThatNeedsASemicolon) {
    Parsed p = Parse({"", "a=1"});
    EXPECT_EQ(p.error, "Expected an equals or semicolon after: ");
    EXPECT_EQ(p.described, "");
}

TEST(ParamsParse, DuplicatesAreRefusedOnlyWhenAsked) {
    // With false, the second spelling replaces the first in its place instead of being refused,
    // leaving one variable.
    EXPECT_EQ(Parse({"a=1; A=2"}, false).described, "A=n:2");
    // Without the refusal a repeated name replaces in place, taking the new
    // spelling and type, and an empty value removes it.
    EXPECT_EQ(Parse({"a=1; b=2; A='x'"}, false).described, "A=s:x | b=n:2");
    EXPECT_EQ(Parse({"a=1; b=2; a="}, false).described, "b=n:2");
    EXPECT_EQ(Parse({"a={x=1}; b=2; a={y=2}"}, false).described, "a=a:{y=n:2} | b=n:2");
    EXPECT_EQ(Parse({"a=1; b=2; a={}"}, false).described, "b=n:2");
    // Inside arrays, always.
    EXPECT_EQ(Parse({"o = {a=1; b={c=1}; B={d=2}; a=x}"}).described, "o=a:{a=s:x | B=a:{d=n:2}}");
    // "a={}" is an empty value, so inside the array it removes a instead of storing an empty
    // array.
    EXPECT_EQ(Parse({"o = {a=1; a={}; b=2}"}).described, "o=a:{b=n:2}");
    // Unnamed values and quoted names are never duplicates.
    EXPECT_EQ(Parse({"x; x; 'n'=1; 'n'=2"}).described, "=s:x | =s:x | 'n'=t:1 | 'n'=t:2");
}

// ParseVariablesText and SetVariable differ on an error inside a replacing array: the first leaves
// the outer set empty, while SetVariable swaps a's old {x=1} for the partial array holding y=n:2,
// the variable parsed before the missing quote.
TEST(ParamsParse, ErrorInsideAReplacedArrayKeepsWhatWasParsed) {
    clsMultiVar set;
    EXPECT_EQ(ParseVariablesText(set, "o={a={x=1}; a={y=2; z='q}}", false),
              "Ending Quote not Found for Variable named z.");
    EXPECT_EQ(Describe(set), ""); // the outer array never completed
    clsMultiVar inner;
    ASSERT_EQ(SetVariable(inner, "a", "{x=1}"), "");
    EXPECT_EQ(SetVariable(inner, "a", "{y=2; z='q}"),
              "Ending Quote not Found for Variable named z.");
    EXPECT_EQ(Describe(inner), "a=a:{y=n:2}");
}

TEST(ParamsParse, DeepNestingEndsWithAnErrorNotTheStack) {
    // Builds "a={" levels times, then "b=1", then as many "}", so levels 2 gives "a={a={b=1}}".
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "a={";
        text += "b=1";
        text += std::string(levels, '}');
        return text;
    };
    clsMultiVar ok;
    EXPECT_EQ(ParseVariablesText(ok, nested(kMaxArrayNesting), true), "");
    // Follows the first variable of each nested array down to the non-array at the bottom,
    // counting the arrays passed; each level nested() builds holds exactly one variable.
    const clsSingleVar* var = &ok.Vars.front();
    int depth = 0;
    while (var->type == VarArray) {
        ++depth;
        var = &var->array->Vars.front();
    }
    EXPECT_EQ(depth, kMaxArrayNesting);
    EXPECT_EQ(var->name + "=" + var->ToString(), "b=1");

    clsMultiVar deep;
    // One level past kMaxArrayNesting answers the allocation error for the outermost name and adds
    // nothing.
    EXPECT_EQ(ParseVariablesText(deep, nested(kMaxArrayNesting + 1), true),
              "Could not allocate memory for Array Variable named a.");
    EXPECT_TRUE(deep.Vars.empty());

    // Unnamed arrays, far deeper than any stack would take.
    clsMultiVar huge;
    const int levels = 50000;
    EXPECT_EQ(
        ParseVariablesText(huge, std::string(levels, '{') + "1" + std::string(levels, '}'), true),
        "Could not allocate memory for Array Variable.");
    EXPECT_TRUE(huge.Vars.empty());

    // Unbalanced, just as deep.
    clsMultiVar open;
    // With only opening brackets at this depth, the expected answer is the bracket-count error,
    // not the allocation error.
    EXPECT_EQ(ParseVariablesText(open, "a=" + std::string(levels, '{'), true),
              "The number of closing Curly Brackets does not Match the number of opening Curly "
              "Brackets for Variable named a.");
}

struct AddCase {
    std::string name;
    std::string value;
    std::string error;
    std::string described;
};

// With true, AddVariable types each pair by its value: digits, blanks trimmed, make a number, a
// quoted value a string without its quotes, braces an array. A named variable with an empty, "''"
// or lone "'" value is not added, yet an empty name adds one unnamed empty string. A quoted name
// gives type t and keeps the value's quotes. "{ }" adds nothing, while "{b=}" adds an empty array.
TEST(ParamsAdd, FixedNamePairsAreTypedByTheirValue) {
    const std::vector<AddCase> cases = {
        {"port", "8080", "", "port=n:8080"},
        {"port", " -12 ", "", "port=n:-12"},
        {"x", "'abc", "Ending Quote Not Found or Not Matched for String Variable named x.", ""},
        {"x", "'abc\"", "Ending Quote Not Found or Not Matched for String Variable named x.", ""},
        {"x", "{abc", "Closing Curly Bracket Not Found for Array Variable named x.", ""},
        {"x", "", "", ""},
        {"x", "''", "", ""},
        {"x", "'", "", ""},
        {"", "'", "", "=s:"},
        {"", "''", "", "=s:"},
        {"", "", "", "=s:"},
        {"x", "'a;b'", "", "x=s:a;b"},
        {"x", "a \\' b", "", "x=s:a \\' b"}, // no escapes outside the parser
        {"x", "{b=1; b=2}", "", "x=a:{b=n:2}"},
        {"x", "{ }", "", ""},
        {"x", "{b=}", "", "x=a:{}"},
        {"x", "{q='1}", "Ending Quote not Found for Variable named q.", ""},
        {"'q n'", "'v'", "", "'q n'=t:'v'"},
        {"'q n'", "", "", ""},
        {"  p  ", "text with spaces", "", "p=s:text with spaces"},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.value);
        // A new set per case, so described reflects only this pair.
        clsMultiVar set;
        EXPECT_EQ(AddVariable(set, c.name, c.value, true), c.error);
        EXPECT_EQ(Describe(set), c.described);
    }
}

// With false the name is checked for forbidden characters, yet folder and FOLDER are both kept.
// With true, "a;b" with an empty value answers no error and adds nothing, as the final Describe
// shows. FindVar trims the sought name, ignores case and answers the first match, so " Folder "
// finds folder, value a.
TEST(ParamsAdd, UntrustedNamesAreCheckedButNeverForDuplicates) {
    clsMultiVar set;
    EXPECT_EQ(AddVariable(set, "folder", "a", false), "");
    EXPECT_EQ(AddVariable(set, "FOLDER", "b", false), "");
    EXPECT_EQ(AddVariable(set, "a b", "1", false),
              "Invalid Variable Name: a b" + std::string(kForbidden));
    EXPECT_EQ(AddVariable(set, "a;b", "", false),
              "Invalid Variable Name: a;b" + std::string(kForbidden));
    EXPECT_EQ(AddVariable(set, "a;b", "", true), "");
    EXPECT_EQ(Describe(set), "folder=s:a | FOLDER=s:b");
    VarContainer::iterator pos;
    ASSERT_TRUE(set.FindVar(" Folder ", pos));
    EXPECT_EQ(pos->value, "a");
}

// The duplicate check runs only when the last argument is true and ignores case. Names are
// trimmed, so " port2 " passes; an empty name and an embedded tab pass too, while each character
// listed in kForbidden, space included, gives the same message.
TEST(ParamsCheck, NamesAndDuplicates) {
    clsMultiVar set;
    ASSERT_EQ(AddVariable(set, "Port", "1", true), "");
    EXPECT_EQ(CheckVariableName(set, "port", true), "Duplicate Variable Name: port");
    EXPECT_EQ(CheckVariableName(set, "port", false), "");
    EXPECT_EQ(CheckVariableName(set, " port2 ", true), "");
    EXPECT_EQ(CheckVariableName(set, "", true), "");
    EXPECT_EQ(CheckVariableName(set, "tab\there", true), "");
    for (const char* bad : {"a b", "a$", "it's", "q\"", "{", "}", "x;y"})
        EXPECT_EQ(CheckVariableName(set, bad, false),
                  "Invalid Variable Name: " + std::string(bad) + kForbidden)
            << bad;
}

// SetVariable replaces a matching name in place whatever the old and new types: B takes b's second
// position with its new spelling, and a keeps first place as an array.
TEST(ParamsSet, ReplacesInPlaceAcrossTypes) {
    clsMultiVar set;
    EXPECT_EQ(SetVariable(set, "a", "1"), "");
    EXPECT_EQ(SetVariable(set, "b", "{x=1}"), "");
    EXPECT_EQ(SetVariable(set, "c", "z"), "");
    EXPECT_EQ(SetVariable(set, "B", "'now text'"), "");
    EXPECT_EQ(SetVariable(set, "a", "{y=2}"), "");
    EXPECT_EQ(Describe(set), "a=a:{y=n:2} | B=s:now text | c=s:z");
    EXPECT_EQ(set.Vars.begin()->number, 0); // cleared on the change of type
    EXPECT_EQ(SetVariable(set, "c", "5"), "");
    // Changing c from a string to a number empties its string value.
    EXPECT_EQ(set.Vars.back().value, "");
    // An empty quoted value removes c.
    EXPECT_EQ(SetVariable(set, "c", "''"), "");
    EXPECT_EQ(SetVariable(set, "'t'", "v"), "");
    // Unlike the parser, SetVariable treats 'T' as the name 't' and replaces it in place, as the
    // Describe below shows.
    EXPECT_EQ(SetVariable(set, "'T'", "w"), "");
    EXPECT_EQ(Describe(set), "a=a:{y=n:2} | B=s:now text | 'T'=t:w");
    EXPECT_EQ(SetVariable(set, "  ", "1"), "Variable Name was blank.");
    EXPECT_EQ(SetVariable(set, "d", "'x"),
              "Ending Quote Not Found or Not Matched for String Variable named d.");
    EXPECT_EQ(SetVariable(set, "d", "{x"),
              "Closing Curly Bracket Not Found for Array Variable named d.");
    // An out-of-range number is accepted with no error and holds 0.
    EXPECT_EQ(SetVariable(set, "d", "99999999999"), "");
    EXPECT_EQ(set.Vars.back().ToString(), "0");
}

// Names go in as Port2, PORT, Port and the empty name, and only PORT gets "first". Searching "
// port " finds PORT, the first whole-name match ignoring case and blanks, skipping Port2. A blank
// search trims to the empty name, found last; a miss leaves the iterator unchanged.
TEST(ParamsVars, FindVarComparesTrimmedAndUpperCased) {
    clsMultiVar set;
    for (const char* name : {"Port2", "PORT", "Port", ""})
        ASSERT_EQ(AddVariable(set, name, "x", true), "");
    std::next(set.Vars.begin())->value = "first";
    VarContainer::iterator pos = set.Vars.end();
    ASSERT_TRUE(set.FindVar("  port ", pos));
    EXPECT_EQ(pos->value, "first");
    ASSERT_TRUE(set.FindVar(" ", pos));
    EXPECT_EQ(pos, std::prev(set.Vars.end()));
    VarContainer::const_iterator cpos = set.Vars.cbegin();
    const clsMultiVar& cset = set;
    EXPECT_FALSE(cset.FindVar("Por", cpos));
    EXPECT_EQ(cpos, set.Vars.cbegin()); // left alone
    clsMultiVar latin;
    ASSERT_EQ(AddVariable(latin, "\xe9t\xe9", "1", true), ""); // été
    EXPECT_TRUE(latin.FindVar("\xc9T\xc9", pos));              // ÉTÉ
}

// ToString writes an array back in braces with "; " between members and no "=" for unnamed ones, a
// string without quotes and a number in decimal. The quoted '8080' is a string, so GetNumber
// answers 0 for it, while c keeps INT32_MIN.
TEST(ParamsVars, ToStringWritesEachKind) {
    clsMultiVar set;
    ASSERT_EQ(
        ParseVariablesText(set, "a={n=1; s=x y; 7}; b={a={b=1}}; c=-2147483648; d='8080'", true),
        "");
    std::vector<std::string> printed;
    for (const clsSingleVar& var : set.Vars)
        printed.push_back(var.ToString());
    EXPECT_EQ(printed,
              (std::vector<std::string>{"{n=1; s=x y; 7}", "{a={b=1}}", "-2147483648", "8080"}));
    EXPECT_EQ(set.Vars.back().GetNumber(), 0);
    EXPECT_EQ(std::next(set.Vars.begin(), 2)->GetNumber(), INT32_MIN);

    clsSingleVar odd;
    // An array variable with no set writes as "{}"; an unknown type writes "" even with value set,
    // as does a default variable.
    odd.type = VarArray;
    EXPECT_EQ(odd.ToString(), "{}");
    odd.type = 9;
    odd.value = "hidden";
    EXPECT_EQ(odd.ToString(), "");
    EXPECT_EQ(clsSingleVar().ToString(), "");
}

TEST(ParamsVars, CopiesAreDeepAndClearFreesEverything) {
    clsMultiVar set;
    ASSERT_EQ(ParseVariablesText(set, "a={b={c=1}; d=x}", true), "");
    // The copy constructor and assignment make new sets at each level, as the pointer checks show,
    // so deleting the source leaves both copies whole.
    auto* source = new clsSingleVar(set.Vars.front());
    clsSingleVar copy(*source);
    clsSingleVar assigned;
    assigned = *source;
    EXPECT_NE(copy.array, source->array);
    EXPECT_NE(copy.array->Vars.front().array, source->array->Vars.front().array);
    delete source;
    EXPECT_EQ(copy.ToString(), "{b={c=1}; d=x}");
    EXPECT_EQ(assigned.ToString(), "{b={c=1}; d=x}");

    clsMultiVar* before = assigned.array;
    // Assigning a variable to itself keeps its array pointer.
    assigned = assigned;
    EXPECT_EQ(assigned.array, before);

    // Assigning a variable from inside its own nested set.
    assigned = assigned.array->Vars.front();
    // Assigning from an element of the variable's own array must take the copy before the old
    // array goes, giving name b and "{c=1}".
    EXPECT_EQ(assigned.name + "=" + assigned.ToString(), "b={c=1}");

    // Clear resets the type to VarEmpty, drops the array and empties the name.
    copy.Clear();
    EXPECT_EQ(copy.type, VarEmpty);
    EXPECT_EQ(copy.array, nullptr);
    EXPECT_EQ(copy.name, "");
    EXPECT_EQ(copy.ToString(), "");
}

} // namespace
