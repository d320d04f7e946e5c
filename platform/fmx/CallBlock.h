#pragma once
// The call block that the host hands to a plug-in's FMExternCallProc, and the
// types both sides share. Plug-in and host include this one header, so the
// layout cannot drift: the fields stand in their historical order at their
// natural widths on 64-bit.
//
// The host keeps ONE block for its whole life (the plug-in stores its address
// and reaches the host's memory and script services through it between calls).
// All fields are written by the host before a message; the plug-in writes only
// `result` (and, for a string query, the buffer `result` points to).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMX_API __attribute__((visibility("default")))

// Opaque host objects. The plug-in creates and deletes them through the FM_*
// functions (FMCalls.h) and never looks inside.
typedef struct FMX_TextObj FMX_Text;
typedef struct FMX_DataObj FMX_Data;
typedef struct FMX_DataVectObj FMX_DataVect;
typedef struct FMX_LocaleObj FMX_Locale;
typedef struct FMX_QuadCharObj FMX_QuadChar;
typedef struct FMX_ExprEnvObj FMX_ExprEnv;

// A host memory handle: the address of the data's address. Lock it, then read
// or write through *handle; its size is asked from the host, never assumed.
typedef char** FMX_Handle;

// Messages (the call block's `message` field).
enum {
    kFMX_Init = 0,     // parm1 product; result <- init result (50 accepts)
    kFMX_Idle = 1,     // parm1 idle level (4 and above: the host is busy)
    kFMX_External = 3, // parm2 function index, parm3 parameter handle, result = result handle
    kFMX_Shutdown = 4,
    kFMX_Preferences = 5,
    kFMX_GetString = 7 // parm1 string id, parm2 capacity (char16_t units incl. terminator),
                       // result = char16_t* buffer
};

// Host services in the block.
typedef void (*FMX_SetHandleSizeProc)(FMX_Handle handle, int64_t size);
typedef int64_t (*FMX_GetHandleSizeProc)(FMX_Handle handle);
typedef void (*FMX_LockHandleProc)(FMX_Handle handle);
typedef void (*FMX_UnlockHandleProc)(FMX_Handle handle);
// Nonzero when the latest handle call of this thread failed.
typedef int16_t (*FMX_MemoryErrorProc)(void);
// Starts a script of an open database: file name and script name as host
// texts, control 3, no parameter (may be null). 0 when the start was accepted;
// the script runs after the current plug-in call has returned.
typedef int16_t (*FMX_StartScriptProc)(const FMX_Text* fileName, const FMX_Text* scriptName,
                                       uint8_t control, const FMX_Data* parameter);
// Fills `env` with the current calculation environment; 0 on success.
typedef int16_t (*FMX_CurrentEnvProc)(FMX_ExprEnv* env);

typedef struct FMX_ExternCallStruct {
    int16_t version; // host interface version
    uint8_t message; // kFMX_*
    uint8_t parm1;   // init: product; idle: level; string query: string id
    uint32_t parm2;  // external: function index; string query: buffer capacity
    intptr_t parm3;  // external: parameter handle (FMX_Handle)
    intptr_t result; // init: result, stored sign-extended, read back as int32_t;
                     // external: result handle; string query: char16_t* buffer
    FMX_SetHandleSizeProc setHandleSize;
    FMX_GetHandleSizeProc getHandleSize;
    FMX_LockHandleProc lockHandle;
    FMX_UnlockHandleProc unlockHandle;
    FMX_MemoryErrorProc memoryError;
    FMX_StartScriptProc startScript;
    FMX_CurrentEnvProc currentEnv;
} FMX_ExternCallStruct;

// The plug-in's one entry point, exported as FMExternCallProc (and
// _FMExternCallProc, the same function).
typedef void (*FMX_ExternCallProc)(FMX_ExternCallStruct* block);

#ifdef __cplusplus
}
#endif
