#pragma once
// The call block of the older plug-in interface, shared by the plug-in and
// the host program, so the layout cannot drift.
//
// The block keeps its historical header fields at their historical offsets at
// natural widths on x86-64. Handles, the result and the service slots are
// pointer-sized, so the slots scale: the slot that stood at the 4-byte offset
// 32 + 4k stands at 32 + 8k (FMX5_SlotOffset). The static_assert table below
// pins every field the two sides use; every other slot is reserved and null.
//
// The host owns the block; a plug-in must not keep its address past a call
// (the plug-in side copies what it needs, see HostServices5.h). The host
// writes every field before a message; the plug-in writes only `result`, and
// only for init.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A host memory handle: the address of a master pointer to the bytes. The
// bytes carry no terminator; the handle's size is the text's length.
typedef char** FMX5_Handle;

// A database as the host answers it: the address of the host's record of the
// open database (null: not found). Its path is a zero-terminated 8-bit text
// at FMX5_DatabasePathOffset, at most FMX5_DatabasePathCapacity bytes with
// the terminator; the host keeps the record for its whole life.
typedef const unsigned char* FMX5_Database;

// A script as the host answers it: filled by the script lookup and handed
// back unchanged to perform the script.
typedef struct FMX5_ScriptRef {
    unsigned char bytes[8];
} FMX5_ScriptRef;

// A name as the lookups take it: a length byte, then at most 255 bytes,
// no terminator.
enum { kFMX5_NameRecordSize = 256, kFMX5_NameMax = 255 };

// Where the database's path lies in its record, by the host interface version
// the host announced at init.
enum {
    kFMX5_DatabasePathOffsetUpTo12 = 271,
    kFMX5_DatabasePathOffsetAbove12 = 276,
    kFMX5_DatabasePathCapacity = 260,
    kFMX5_DatabaseRecordSize = kFMX5_DatabasePathOffsetAbove12 + kFMX5_DatabasePathCapacity
};
static inline size_t FMX5_DatabasePathOffset(int32_t announcedVersion) {
    return announcedVersion > 12 ? kFMX5_DatabasePathOffsetAbove12 : kFMX5_DatabasePathOffsetUpTo12;
}

// Messages (the block's `message` field).
enum {
    kFMX5_Init = 0,     // result <- init answer (17 accepts, -1 refuses)
    kFMX5_Idle = 1,     // param1: idle level
    kFMX5_External = 3, // param2: function index, param3: parameter handle, result: result handle
    kFMX5_Shutdown = 4,
    kFMX5_Preferences = 5
};
enum { kFMX5_InitAccepted = 17, kFMX5_InitRefused = -1 };

// The string id of the feature string. A plug-in of this interface carries it
// in its string table (FMPluginStrings, StringTable.h), since the older host
// asks no string query; that is how the host program tells the two apart.
enum { kFMX5_FeatureStringId = 131 };

// Host services. Handle services work whatever the version; the others exist
// from the version named at each.
typedef void (*FMX5_SetHandleSizeProc)(FMX5_Handle handle, int32_t size);
typedef int32_t (*FMX5_GetHandleSizeProc)(FMX5_Handle handle);
typedef void (*FMX5_LockHandleProc)(FMX5_Handle handle);
typedef void (*FMX5_UnlockHandleProc)(FMX5_Handle handle);
// The error of the latest handle call; its low 16 bits non-zero mean failure.
typedef int32_t (*FMX5_MemoryErrorProc)(void);
// From 16: a realm's script has been queued; `record` begins with the
// plug-in's four-character id.
typedef void (*FMX5_ScriptQueuedProc)(const void* record);
// From 11: a script of an open database by name; non-zero when found.
typedef int32_t (*FMX5_FindScriptProc)(FMX5_Database database, const unsigned char* nameRecord,
                                       FMX5_ScriptRef* script);
// From 11: starts a script; non-zero when started. The script runs after the
// current plug-in call has returned.
typedef int32_t (*FMX5_PerformScriptProc)(FMX5_Database database, const FMX5_ScriptRef* script);
// From 11: an open database by name; null when none.
typedef FMX5_Database (*FMX5_FindDatabaseProc)(const unsigned char* nameRecord);

typedef void (*FMX5_ReservedProc)(void);

typedef struct FMX5_CallBlock {
    int16_t hostVersion;                  //   0: host interface version
    uint8_t reserved2[7];                 //   2
    uint8_t message;                      //   9: kFMX5_*
    uint8_t param1;                       //  10: idle level (init: the host's
                                          //      application type, unread)
    uint8_t reserved11;                   //  11
    uint32_t param2;                      //  12: external: function index
    intptr_t param3;                      //  16: external: parameter handle
    intptr_t result;                      //  24: init answer; external: result handle
    FMX5_ReservedProc slot0;              //  32 (historically 32)
    FMX5_SetHandleSizeProc setHandleSize; //  40 (36)
    FMX5_GetHandleSizeProc getHandleSize; //  48 (40)
    FMX5_ReservedProc slots3to4[2];
    FMX5_LockHandleProc lockHandle;     //  72 (52)
    FMX5_UnlockHandleProc unlockHandle; //  80 (56)
    FMX5_ReservedProc slots7to8[2];
    FMX5_MemoryErrorProc memoryError; // 104 (68)
    FMX5_ReservedProc slots10to96[87];
    FMX5_ScriptQueuedProc scriptQueued; // 808 (420)
    FMX5_ReservedProc slots98to173[76];
    FMX5_FindScriptProc findScript;       // 1424 (728)
    FMX5_PerformScriptProc performScript; // 1432 (732)
    FMX5_ReservedProc slots176to178[3];
    FMX5_FindDatabaseProc findDatabase; // 1464 (748)
} FMX5_CallBlock;

// The older plug-in's one entry point, exported as FMExternCallProc (and
// _FMExternCallProc, the same function).
typedef void (*FMX5_ExternCallProc)(FMX5_CallBlock* block);

#ifdef __cplusplus
}

// A slot's offset on x86-64 from its historical 4-byte offset.
constexpr size_t FMX5_SlotOffset(size_t historical) {
    return 32 + (historical - 32) * 2;
}

static_assert(sizeof(void*) == 8, "the older call block is laid out for 64-bit");
static_assert(offsetof(FMX5_CallBlock, hostVersion) == 0);
static_assert(offsetof(FMX5_CallBlock, message) == 9);
static_assert(offsetof(FMX5_CallBlock, param1) == 10);
static_assert(offsetof(FMX5_CallBlock, param2) == 12);
static_assert(offsetof(FMX5_CallBlock, param3) == 16);
static_assert(offsetof(FMX5_CallBlock, result) == 24);
static_assert(offsetof(FMX5_CallBlock, setHandleSize) == FMX5_SlotOffset(0x24));
static_assert(offsetof(FMX5_CallBlock, getHandleSize) == FMX5_SlotOffset(0x28));
static_assert(offsetof(FMX5_CallBlock, lockHandle) == FMX5_SlotOffset(0x34));
static_assert(offsetof(FMX5_CallBlock, unlockHandle) == FMX5_SlotOffset(0x38));
static_assert(offsetof(FMX5_CallBlock, memoryError) == FMX5_SlotOffset(0x44));
static_assert(offsetof(FMX5_CallBlock, scriptQueued) == FMX5_SlotOffset(0x1A4));
static_assert(offsetof(FMX5_CallBlock, findScript) == FMX5_SlotOffset(0x2D8));
static_assert(offsetof(FMX5_CallBlock, performScript) == FMX5_SlotOffset(0x2DC));
static_assert(offsetof(FMX5_CallBlock, findDatabase) == FMX5_SlotOffset(0x2EC));
static_assert(sizeof(FMX5_ScriptRef) == 8);
#endif
