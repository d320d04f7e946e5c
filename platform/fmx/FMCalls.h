#pragma once
// The host's FM_* functions, as libfmhost exports them. A plug-in links
// libfmhost.so and calls these by name; the C++ wrappers in Fmx.h are the
// comfortable way to use them.
//
// Every call takes a status record last. The caller sets version 1 and code 0;
// after the call, code 0 means success, 1 an allocation failure, 2 any other
// failure (a null object, an unknown encoding or locale kind, an injected
// fault). A failed call changes no object and answers 0 / null.
//
// Texts are sequences of UTF-16 code units; sizes and positions count units
// ("characters"). A position past the end is clamped to the end, and a size of
// kFMX_ToEnd means "to the end". Every write into a caller's buffer is bounded
// by the size the caller passes.
//
// Threads: any thread may call; objects are not shared between threads unless
// the caller serialises them.
#include "platform/fmx/CallBlock.h"

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FMX_Status {
    int32_t version; // 1
    int32_t code;    // 0 ok, 1 out of memory, 2 failure
} FMX_Status;

enum { kFMX_StatusOK = 0, kFMX_StatusNoMemory = 1, kFMX_StatusFailed = 2 };

// Byte encodings of FM_Text_Assign* and FM_Text_GetBytes. Native is
// Windows-1252; ISO-8859-1 is read and written as Windows-1252 too, as
// browsers treat that label, so the euro sign and typographic quotes survive.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls of the same
// value, so every byte round-trips. A character with no byte in the encoding
// comes out as '?'.
enum { kFMX_EncodingNative = 0, kFMX_EncodingUTF8 = 1, kFMX_EncodingISO8859_1 = 5 };

// Locale kinds of FM_Locale_Constructor1. Parameters of a plug-in function
// carry the file's locale (kind 2).
enum { kFMX_LocaleNone = 0, kFMX_LocaleSystem = 1, kFMX_LocaleFile = 2 };

// Data types of FM_Data_SetAsText; a data holding container data (binary
// data) is of type kFMX_DataBinary.
enum { kFMX_DataText = 1, kFMX_DataBinary = 6 };

// Container data: an ordered list of streams, each a four-character type code
// and a byte string. Opaque like the other host objects.
typedef struct FMX_BinaryDataObj FMX_BinaryData;

#define kFMX_ToEnd 0xFFFFFFFFu
#define kFMX_NotFound 0xFFFFFFFFu

// A registered plug-in function. The host calls it on the thread that
// evaluates; it fills `result` and answers 0 (nonzero: the evaluation fails).
typedef int32_t (*FMX_ExternalFunction)(int16_t functionId, const FMX_ExprEnv* env,
                                        const FMX_DataVect* parms, FMX_Data* result);

// ---- Texts ----
FMX_API FMX_Text* FM_Text_Constructor1(FMX_Status* st);
FMX_API void FM_Text_Delete(FMX_Text* text, FMX_Status* st);
// Replaces the text with the zero-terminated bytes in `encoding`.
FMX_API void FM_Text_Assign(FMX_Text* text, const char* bytes, int32_t encoding, FMX_Status* st);
// As FM_Text_Assign for `length` bytes, zero bytes included.
FMX_API void FM_Text_AssignWithLength(FMX_Text* text, const char* bytes, uint64_t length,
                                      int32_t encoding, FMX_Status* st);
// Replaces the text with UTF-16 units (`length` units).
FMX_API void FM_Text_AssignUnicode(FMX_Text* text, const char16_t* units, uint64_t length,
                                   FMX_Status* st);
// Appends `size` characters of `other` from `position`.
FMX_API void FM_Text_AppendText(FMX_Text* text, const FMX_Text* other, uint32_t position,
                                uint32_t size, FMX_Status* st);
// Replaces the text with `size` characters of `other` from `position`.
FMX_API void FM_Text_SetText(FMX_Text* text, const FMX_Text* other, uint32_t position,
                             uint32_t size, FMX_Status* st);
FMX_API uint32_t FM_Text_GetSize(const FMX_Text* text, FMX_Status* st);
// Writes the characters [position, position + size) in `encoding` into
// `buffer` of `bufferSize` bytes: at most bufferSize - 1 bytes, then a zero
// byte (nothing at all when bufferSize is 0). A UTF-8 character that would not
// fit whole is left out.
FMX_API void FM_Text_GetBytes(const FMX_Text* text, char* buffer, uint64_t bufferSize,
                              uint32_t position, uint32_t size, int32_t encoding, FMX_Status* st);
// Copies the characters [position, position + size) into `buffer`, no
// terminator; `size` is also the bound of the buffer, in units.
FMX_API void FM_Text_GetUnicode(const FMX_Text* text, char16_t* buffer, uint32_t position,
                                uint32_t size, FMX_Status* st);
// The position of the first occurrence of `needle` at or after `position`,
// kFMX_NotFound when none (an empty needle is found at `position`).
FMX_API uint32_t FM_Text_Find(const FMX_Text* text, const FMX_Text* needle, uint32_t position,
                              FMX_Status* st);
// Removes `size` characters from `position`.
FMX_API void FM_Text_DeleteText(FMX_Text* text, uint32_t position, uint32_t size, FMX_Status* st);

// ---- Four-character codes ----
FMX_API FMX_QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3, FMX_Status* st);
// A code of four zero characters, to be filled by FM_BinaryData_GetType.
FMX_API FMX_QuadChar* FM_QuadChar_Constructor1(FMX_Status* st);
FMX_API void FM_QuadChar_Delete(FMX_QuadChar* quad, FMX_Status* st);
// The character at `index` (0 to 3); another index fails (2).
FMX_API char FM_QuadChar_operatorAR(const FMX_QuadChar* quad, int32_t index, FMX_Status* st);

// ---- Locales ----
FMX_API FMX_Locale* FM_Locale_Constructor1(int32_t kind, FMX_Status* st);
FMX_API void FM_Locale_Delete(FMX_Locale* locale, FMX_Status* st);
// Copies `source` into `locale`; answers `locale`.
FMX_API FMX_Locale* FM_Locale_operatorAS(FMX_Locale* locale, const FMX_Locale* source,
                                         FMX_Status* st);

// ---- Data (a value with its locale) ----
FMX_API FMX_Data* FM_Data_Constructor1(FMX_Status* st);
FMX_API void FM_Data_Delete(FMX_Data* data, FMX_Status* st);
// The data's text; owned by the data, valid until it changes or is deleted.
FMX_API const FMX_Text* FM_Data_GetAsText(const FMX_Data* data, FMX_Status* st);
// The data's locale; owned by the data.
FMX_API const FMX_Locale* FM_Data_GetLocale(const FMX_Data* data, FMX_Status* st);
// Stores a copy of `text` and `locale` (null: the system locale) as `type`.
// Answers 0, or nonzero with the data unchanged.
FMX_API int32_t FM_Data_SetAsText(FMX_Data* data, const FMX_Text* text, const FMX_Locale* locale,
                                  int32_t type, FMX_Status* st);

// Stores a copy of the container data as the data's value (its text becomes
// empty). With `forceBinary` the data's type is kFMX_DataBinary; without it a
// text data keeps its type. Answers 0, or nonzero with the data unchanged.
FMX_API int32_t FM_Data_SetBinaryData(FMX_Data* data, const FMX_BinaryData* binary,
                                      int32_t forceBinary, FMX_Status* st);

// ---- Container data ----
// New container data without streams.
FMX_API FMX_BinaryData* FM_BinaryData_Constructor1(FMX_Status* st);
FMX_API void FM_BinaryData_Delete(FMX_BinaryData* binary, FMX_Status* st);
// The number of streams.
FMX_API int32_t FM_BinaryData_GetCount(const FMX_BinaryData* binary, FMX_Status* st);
// The index of the first stream of type `type`; -1 when there is none.
FMX_API int32_t FM_BinaryData_GetIndex(const FMX_BinaryData* binary, const FMX_QuadChar* type,
                                       FMX_Status* st);
// Copies the type of stream `index` into `type`; an index out of range fails (2).
FMX_API void FM_BinaryData_GetType(const FMX_BinaryData* binary, int32_t index, FMX_QuadChar* type,
                                   FMX_Status* st);
// The byte length of stream `index`; an index out of range fails (2).
FMX_API uint64_t FM_BinaryData_GetSize(const FMX_BinaryData* binary, int32_t index, FMX_Status* st);
// Copies `amount` bytes of stream `index` from `offset` into `buffer`.
// Answers 0, or nonzero (an index out of range, a range past the stream's
// end) with nothing copied.
FMX_API int32_t FM_BinaryData_GetData(const FMX_BinaryData* binary, int32_t index, uint64_t offset,
                                      uint64_t amount, void* buffer, FMX_Status* st);
// Appends a stream of type `type` holding a copy of `amount` bytes. Answers 0,
// or nonzero with nothing added.
FMX_API int32_t FM_BinaryData_Add(FMX_BinaryData* binary, const FMX_QuadChar* type, uint64_t amount,
                                  const void* buffer, FMX_Status* st);

// ---- Parameter lists ----
FMX_API FMX_DataVect* FM_DataVect_Constructor1(FMX_Status* st);
FMX_API void FM_DataVect_Delete(FMX_DataVect* vect, FMX_Status* st);
// Appends a copy of `data`.
FMX_API void FM_DataVect_PushBack(FMX_DataVect* vect, const FMX_Data* data, FMX_Status* st);
FMX_API uint32_t FM_DataVect_Size(const FMX_DataVect* vect, FMX_Status* st);
// Item `index` (from 0), owned by the list; an index past the end fails (2).
FMX_API const FMX_Data* FM_DataVect_At(const FMX_DataVect* vect, uint32_t index, FMX_Status* st);
FMX_API const FMX_Text* FM_DataVect_AtAsText(const FMX_DataVect* vect, uint32_t index,
                                             FMX_Status* st);
// Item `index` as container data, owned by the list: no streams when the item
// holds text.
FMX_API const FMX_BinaryData* FM_DataVect_AtAsBinaryData(const FMX_DataVect* vect, uint32_t index,
                                                         FMX_Status* st);

// ---- Calculation environment and function registration ----
FMX_API FMX_ExprEnv* FM_ExprEnv_Constructor1(int32_t kind, FMX_Status* st);
FMX_API void FM_ExprEnv_Delete(FMX_ExprEnv* env, FMX_Status* st);
// Registers `callback` under `name` for calculations. Answers 0 when
// registered; nonzero when refused (an empty or taken name, or a name used by
// another plug-in id and function id). Registering the same plug-in id and
// function id again replaces the earlier entry.
FMX_API int32_t FM_ExprEnv_RegisterExternalFunction(const FMX_QuadChar* pluginId,
                                                    int16_t functionId, const FMX_Text* name,
                                                    const FMX_Text* prototype, int16_t minParms,
                                                    int16_t maxParms, uint32_t flags,
                                                    FMX_ExternalFunction callback, FMX_Status* st);
// Answers 0 when the function was registered and is now removed, nonzero when
// it was not registered.
FMX_API int32_t FM_ExprEnv_UnRegisterExternalFunction(const FMX_QuadChar* pluginId,
                                                      int16_t functionId, FMX_Status* st);
// Evaluates `expression` in the host's calculation language and stores the
// answer in `result` as text. Answers 0 on success, else the evaluator's error
// code (see platform/host/Evaluator.h) with `result` unchanged.
FMX_API int32_t FM_ExprEnv_Evaluate(const FMX_ExprEnv* env, const FMX_Text* expression,
                                    FMX_Data* result, FMX_Status* st);

#ifdef __cplusplus
}
#endif
