#pragma once
// Parameter sets of the external functions and the parser of the plug-in's
// parameter syntax.
//
// A call's parameters arrive as a parameter set (`clsMultiVar`): an ordered
// list of variables (`clsSingleVar`), each with an optional name and a typed
// value. The dispatchers fill a set with `ParseVariables` (old-style text:
// `name=value; ...`, quoted strings, `{...}` arrays, bare values) or
// `AddVariable` (one host parameter under a fixed name); the workers look a
// parameter up with `clsMultiVar::FindVar` and read it with
// `clsSingleVar::ToString` or `clsSingleVar::GetNumber`.
//
// Texts are Windows-1252 bytes. Names compare trimmed and upper-cased.
// The filling operations answer the empty text on success and an error text in
// fixed words otherwise; they never throw for bad input. Variables added before
// an error stay in the set; callers treat a non-empty answer as failure of the
// whole call.
//
// Threads: a set belongs to one external-function call and is used only on the
// thread that runs it; nothing here locks.
#include "core/StringList.h"

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

class clsMultiVar;

// Kinds of value (`clsSingleVar::type`).
enum : uint8_t {
    VarEmpty = 0,  // new or cleared; never stored in a set by the filling operations
    VarString = 1, // quoted or plain text; `value` holds it without its outer quotes
    VarNumber = 2, // optional '-' and decimal digits; `number` holds it
    VarText = 3,   // value of a name written in quotes; `value` holds it as written
    VarArray = 4,  // `{...}`; `array` holds the nested set
};

// How many arrays may nest inside one another. A deeper parameter text is
// refused with "Could not allocate memory for Array Variable[ named n]." (the
// answer for a nested set that cannot be made) instead of recursing further.
inline constexpr int32_t kMaxArrayNesting = 64;

// One variable. Copying copies its nested set deeply: no two variables share one.
class clsSingleVar {
public:
    clsSingleVar();
    // A nested set that cannot be copied (out of memory) leaves the copy
    // without one; this is not reported.
    clsSingleVar(const clsSingleVar& other);
    clsSingleVar& operator=(const clsSingleVar& other);
    ~clsSingleVar();

    // Back to type 0: empty texts, number 0, nested set deleted.
    void Clear();
    // The number of a number variable; 0 for every other kind.
    int32_t GetNumber() const;
    // The value as text: string and text as stored, a number in signed decimal,
    // an array as "{name=value; value; ...}" (display only: nothing is quoted
    // or escaped), the empty text for any other type.
    std::string ToString() const;

    uint8_t type;
    std::string name;   // trimmed; empty when unnamed; a quoted name keeps its quotes
    std::string value;  // string and text variables only
    int32_t number;     // number variables only
    clsMultiVar* array; // owned; array variables only
};

using VarContainer = std::list<clsSingleVar>;

// One parameter set: its variables in the order they were added.
class clsMultiVar {
public:
    // Finds the first variable whose upper-cased name equals `name` trimmed and
    // upper-cased, and writes its position to `pos`; answers false and leaves
    // `pos` alone when there is none. A blank name finds the first unnamed one.
    bool FindVar(std::string_view name, VarContainer::iterator& pos);
    bool FindVar(std::string_view name, VarContainer::const_iterator& pos) const;

    VarContainer Vars;
};

// Parses the lines (each trimmed, read as one stream; a value that runs over a
// line end keeps " \r" there) into `set`. With `rejectDuplicates` a name that
// the set already holds is an error ("Duplicate Variable Name: " + name);
// function parameters pass true. Arrays are always parsed with false, so a
// repeated name inside braces replaces the earlier variable.
std::string ParseVariables(clsMultiVar& set, const StringList& lines, bool rejectDuplicates);
// The same for one text, taken as one line whatever it holds.
std::string ParseVariablesText(clsMultiVar& set, const std::string& text, bool rejectDuplicates);

// Appends one variable typed by its value: quotes make a string (quotes
// removed), braces an array, [-]digits a number (0 outside the 32-bit range),
// anything else a string. A named empty value adds nothing; a quoted name makes
// a text variable. `trustedName` skips the check for forbidden characters;
// duplicates are never refused here.
std::string AddVariable(clsMultiVar& set, const std::string& name, const std::string& value,
                        bool trustedName);
// Empty when `name` is allowed: no space, $, ', ", {, } or ; and, with
// `testDuplicates`, not already in the set.
std::string CheckVariableName(const clsMultiVar& set, const std::string& name, bool testDuplicates);
// Replaces the named variable in place (or appends it), typed as `AddVariable`
// types; an empty value removes it. The name must not be blank.
std::string SetVariable(clsMultiVar& set, const std::string& name, const std::string& value);
