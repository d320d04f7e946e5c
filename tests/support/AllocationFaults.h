#pragma once
// Allocation failures on demand. A test program that links this replaces the
// global allocation functions: a thread that armed itself, or the next thread
// made, has one of its next allocations fail with std::bad_alloc, as when
// memory runs out at that moment. It also wraps the thread start
// (pthread_create), passing every start on unchanged unless one is armed.
namespace allocfault {

// The calling thread's next `operator new` throws std::bad_alloc; the ones
// after it succeed again.
void FailNextOnThisThread();
// The same for the calling thread's `nth` allocation from now (1: the next).
// One armed failure at a time, in the whole program: arming again replaces it.
void FailNthOnThisThread(int nth);
// The same for the nth allocation of the next thread made by any thread,
// counted from the thread's first instruction: what a thread does as it
// starts, before anything could arm it from within. It replaces a failure
// armed for a thread that has not started yet.
void FailNthOnNextThread(int nth);
// No failure armed any more, on any thread (a thread not yet made
// included). Answers whether one was armed and had not happened yet.
bool Disarm();

} // namespace allocfault
