#pragma once
// Random names for temporary files.
#include <string>

namespace os {

// Eight lower-case hex digits that no one outside the process can predict:
// a keyed hash (SipHash-2-4) of a process-wide counter, under a key taken
// from the system's random source on first use (from the clock, the process
// and the address space when that source fails). Costs no system call after
// the first, so a name per uploaded file stays cheap. Callers still create
// the file exclusively and try another name when one is taken. Any thread.
std::string RandomHexSuffix();

} // namespace os
