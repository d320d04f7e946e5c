#pragma once
// The string table each plug-in file exports as data, `FMPluginStrings`: an
// array of entries ended by {0, nullptr}. Texts are Windows-1252. Ids 144 and
// up name the old-style functions: id 144 + i is the function of index i. The
// host reads the table without calling init, so it is the one contract of a
// plug-in file that needs no call block; both interfaces use it.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FMStringEntry {
    int32_t id;
    const char* text;
} FMStringEntry;

#ifdef __cplusplus
}
#endif
