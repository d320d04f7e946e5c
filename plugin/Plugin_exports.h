#pragma once
// What a plug-in file exports to its host beside its entry point: the string
// table (platform/fmx/StringTable.h), made at compile time from the file's
// function table, so that the names the host shows for the old-style
// functions and the indexes the file serves come from one list. The function
// of index i is named at string id 144 + i.
//
// A row of a function table has `name`, the text the host shows (null for a
// function without an old-style form), and `index` (-1 for none).
#include "platform/fmx/StringTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Exported from the plug-in file under its C name (everything else is hidden).
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr int32_t kFirstFunctionStringId = 144;

// How many rows have an old-style form.
template <typename Row, size_t N> constexpr size_t OldStyleCount(const Row (&rows)[N]) {
    size_t count = 0;
    for (const Row& row : rows)
        count += row.index >= 0 ? 1 : 0;
    return count;
}

// True when no two rows share an old-style index and every old-style row has
// a name.
template <typename Row, size_t N> constexpr bool OldStyleRowsDistinct(const Row (&rows)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].index < 0) continue;
        if (!rows[i].name) return false;
        for (size_t j = i + 1; j < N; ++j)
            if (rows[j].index == rows[i].index) return false;
    }
    return true;
}

// The entries `fixed`, then one for each old-style row, then the end mark;
// `Size` counts all of them.
template <size_t Size, typename Row, size_t N>
constexpr std::array<FMStringEntry, Size>
MakeStringTable(std::initializer_list<FMStringEntry> fixed, const Row (&rows)[N]) {
    std::array<FMStringEntry, Size> table{};
    size_t at = 0;
    for (const FMStringEntry& entry : fixed)
        table[at++] = entry;
    for (const Row& row : rows)
        if (row.index >= 0) table[at++] = {kFirstFunctionStringId + row.index, row.name};
    table[at++] = {0, nullptr};
    return at == Size ? table : throw "the string table's size counts every entry";
}
