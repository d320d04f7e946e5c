#pragma once
// Deliberate faults for the crash guard's tests. Each one faults through values
// the compiler cannot see, so it happens at run time exactly as written.
#include <string>

namespace faults {

// Writes to address 0 (SIGSEGV).
void NullWrite();
// Divides an int by a zero it cannot see (SIGFPE, integer divide).
int DivideByZero();
// Throws std::runtime_error(message).
void Throw(const std::string& message);
// Throws an int: an exception that is no std::exception.
void ThrowNonStandard();
// Runs an undefined instruction (SIGILL).
void IllegalInstruction();
// Reads a page of a file mapped past its end (SIGBUS). The mapping is stored in
// *mapping before the read, for the caller to unmap.
int BusError(const std::string& emptyFile, void** mapping);
// Recurses until the stack runs out (SIGSEGV on the stack's guard page).
int StackOverflow();
// Points the frame pointer at a frame whose saved frame pointer is itself,
// then writes to address 0: a frame walk from there never ends by itself.
void LoopingFrameChain();

} // namespace faults
