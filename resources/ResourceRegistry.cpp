/*
 * Finds named byte blocks compiled into the plug-in, with a test-only list of overrides consulted
 * first under one lock. A lookup searches the overrides newest-first and then the compiled table
 * by exact name. Each ScopedResourceOverride appends its entry when made and erases the newest
 * entry of its name when destroyed, so nested overrides of one name unwind in reverse order.
 */
#include "resources/ResourceRegistry.h"

#include "resources/CompiledResources.h"

#include <mutex>
#include <utility>
#include <vector>

namespace resources {
namespace {

struct Override {
    std::string Name;
    std::optional<Bytes> Data;
};

std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}

// Only tests install overrides; the list is empty in the plug-in.
std::vector<Override>& Overrides() {
    static std::vector<Override> list;
    return list;
}

} // namespace

std::optional<Bytes> FindResource(std::string_view name) {
    {
        std::lock_guard<std::mutex> guard(OverrideLock());
        const auto& list = Overrides();
        // Searched newest-first so the latest override wins; an entry whose Data is nothing
        // returns nothing, hiding the compiled resource.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->Name == name) return it->Data;
    }
    for (size_t i = 0; i < kCompiledResourceCount; ++i)
        if (name == kCompiledResources[i].Name)
            return Bytes(kCompiledResources[i].Data, kCompiledResources[i].Size);
    return std::nullopt;
}

ScopedResourceOverride::ScopedResourceOverride(std::string name, std::optional<Bytes> bytes)
    : m_name(std::move(name)) {
    std::lock_guard<std::mutex> guard(OverrideLock());
    Overrides().push_back({m_name, bytes});
}

ScopedResourceOverride::~ScopedResourceOverride() {
    std::lock_guard<std::mutex> guard(OverrideLock());
    auto& list = Overrides();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->Name == m_name) {
            // std::next(it).base() turns the reverse iterator into a forward iterator to the same
            // element, so exactly the newest entry of that name is erased.
            list.erase(std::next(it).base());
            break;
        }
}

} // namespace resources
