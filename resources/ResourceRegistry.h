#pragma once
// Data the plug-in file carries with it (the character-set tables), compiled
// in and found by name. A lookup never allocates and may run on any thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace resources {

using Bytes = std::span<const unsigned char>;

// The resource of that name, or nothing when the plug-in carries none.
std::optional<Bytes> FindResource(std::string_view name);

// Test seam: while alive, the named resource is replaced by `bytes`, or hidden
// when `bytes` is nothing. Overrides nest; the newest one wins.
class ScopedResourceOverride {
public:
    ScopedResourceOverride(std::string name, std::optional<Bytes> bytes);
    ~ScopedResourceOverride();
    ScopedResourceOverride(const ScopedResourceOverride&) = delete;
    ScopedResourceOverride& operator=(const ScopedResourceOverride&) = delete;

private:
    std::string m_name;
};

} // namespace resources
