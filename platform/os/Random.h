#pragma once
// Random names for temporary files.
#include <string>

namespace os {

// Eight lower-case hex digits from the system's random source (a per-thread
// generator when that source fails). Any thread.
std::string RandomHexSuffix();

} // namespace os
