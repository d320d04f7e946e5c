#pragma once
// Allocation failures on demand. This test program replaces the global
// allocation functions: a thread that armed itself has its next allocation
// fail with std::bad_alloc, as when memory runs out at that moment.
namespace allocfault {

// The calling thread's next `operator new` throws std::bad_alloc; the ones
// after it succeed again.
void FailNextOnThisThread();

} // namespace allocfault
