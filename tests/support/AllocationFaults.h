#pragma once
// Allocation failures on demand. A test program that links this replaces the
// global allocation functions: a thread that armed itself has one of its next
// allocations fail with std::bad_alloc, as when memory runs out at that
// moment.
namespace allocfault {

// The calling thread's next `operator new` throws std::bad_alloc; the ones
// after it succeed again.
void FailNextOnThisThread();
// The same for the calling thread's `nth` allocation from now (1: the next).
// One armed failure at a time, in the whole program: arming again replaces it.
void FailNthOnThisThread(int nth);
// No failure armed any more, on any thread. Answers whether one was armed
// and had not happened yet.
bool Disarm();

} // namespace allocfault
