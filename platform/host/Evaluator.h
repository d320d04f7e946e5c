#pragma once
// The host's calculation language, as calculations are written in the host:
//
//   "text"            a text literal; \" and \\ inside stand for " and \,
//                     and ¶ for a carriage return (a backslash before anything
//                     else is kept as it is)
//   ¶                 a carriage return on its own
//   12  -3  0.5       a number, kept as it was written
//   a & b             joins texts
//   ( a )             grouping
//   Name              a function without parameters
//   Name( a ; b )     a function with ;-separated parameters
//   Get( FilePath )   Get takes a name, not a calculation
//
// Function names match without regard to ASCII case. The Evaluator knows the
// host functions added to it; any other name is looked up among the
// functions plug-ins registered with libfmhost, called with text parameters
// in the file's locale. Whitespace (blanks, tabs, line ends) may stand
// between any two tokens.
//
// Container data: a plug-in function may answer container data (streams of
// bytes, as Cvst_File_Import does). Handed straight to another plug-in
// function as a parameter it arrives as that container data, so
//   Cvst_File_Export( Cvst_File_Import( "D:\in\a.jpg" ) ; "D:\out" ; "b" )
// copies an image through a container. Anywhere else (joined with &, given
// to a host function, or as the final result) it reads as the empty text.
//
// Errors throw CalcError with one of the codes below, which is also what
// FM_ExprEnv_Evaluate answers to a plug-in. A calculation is parsed whole
// before anything runs, so a syntax error calls no function.
#include "platform/fmx/HostSide.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fmhost {

enum : int32_t {
    kCalcSyntaxError = 1200,     // malformed calculation
    kCalcUnknownFunction = 1201, // no host or plug-in function of that name
    kCalcParameterCount = 1202,  // too few or too many parameters
    kCalcFunctionFailed = 1203,  // a function answered an error or threw
};

class CalcError : public std::runtime_error {
public:
    CalcError(int32_t code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

struct CalcNode;

// A parsed calculation.
class Calculation {
public:
    explicit Calculation(std::shared_ptr<const CalcNode> root) : m_root(std::move(root)) {}
    const CalcNode& root() const { return *m_root; }

private:
    std::shared_ptr<const CalcNode> m_root;
};

// Throws CalcError(kCalcSyntaxError) naming the position (in characters).
Calculation ParseCalculation(std::u16string_view text);

class Evaluator {
public:
    using Args = std::vector<std::u16string>;
    using HostFunction = std::function<std::u16string(const Args& args)>;

    // maxArgs -1: any number. Replaces a function of the same name.
    void AddFunction(const std::u16string& name, int minArgs, int maxArgs, HostFunction fn);

    // Parses and evaluates. Throws CalcError. May be re-entered from within a
    // function (a plug-in evaluating while the host evaluates).
    std::u16string Evaluate(std::u16string_view text) const;
    std::u16string Evaluate(const Calculation& calc) const;

private:
    struct Entry {
        int minArgs;
        int maxArgs;
        HostFunction fn;
    };
    fmxhost::Value Run(const CalcNode& node) const;
    fmxhost::Value Call(const std::u16string& name, const std::vector<fmxhost::Value>& args) const;

    std::map<std::u16string, Entry> m_functions; // by folded name
};

} // namespace fmhost
