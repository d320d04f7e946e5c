/*
 * Wraps the host's FM_* handles in move-only C++ classes that share one base, detail::Object,
 * which holds the handle and an owned flag and calls the matching FM_*_Delete only when owned.
 * Every wrapper method follows one sequence: make a fresh detail::Status, pass it to a single FM_*
 * call, then Check it before the host's answer is used or returned. Owning constructors route the
 * new handle through detail::Made, so a freshly made owning wrapper never holds null. Accessors on
 * Data and DataVect return borrowed Text, Locale, Data and BinaryData wrappers whose handles
 * remain owned by the object they came from.
 */
#pragma once
// Plug-in-side C++ wrappers of the host's FM_* functions. Each wrapper either
// owns its host object (made by its constructor, deleted by its destructor) or
// borrows one the host handed over (Borrow: parameters, a data's text); a
// borrowed wrapper never deletes.
//
// A failed host call throws: status 1 as std::bad_alloc, any other nonzero
// status as fmx::HostError naming the call. Answers that the host gives as a
// value (registration, evaluation, SetAsText) are returned, not thrown.
#include "platform/fmx/FMCalls.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace fmx {

class HostError : public std::runtime_error {
public:
    // The message joins the FM_* call name with the numeric status, so a caught HostError shows
    // which host call failed.
    HostError(const char* call, int32_t code)
        : std::runtime_error(std::string(call) + " failed with status " + std::to_string(code)),
          m_code(code) {}
    // Keeps the raw status so a handler can branch on it without parsing what().
    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

namespace detail {

// One status record per call; Check raises what the host reported.
struct Status {
    FMX_Status st{1, 0};
    // Overloading & makes the wrappers' `&st` argument yield the inner FMX_Status*, which is the
    // type every FM_* call takes; without it `&st` would be a detail::Status* and would not
    // compile.
    FMX_Status* operator&() { return &st; }
    // The OK test comes first, so the success path only compares one value; the no-memory status
    // is singled out before the general HostError.
    void Check(const char* call) const {
        if (st.code == kFMX_StatusOK) return;
        if (st.code == kFMX_StatusNoMemory) throw std::bad_alloc();
        throw HostError(call, st.code);
    }
};

// Owning or borrowing holder of one host object; Del is the FM_*_Delete call.
template <typename T, void (*Del)(T*, FMX_Status*)> class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Only the source's pointer is nulled; its m_owned flag may stay true, but Release skips a
    // null pointer, so the source's destructor deletes nothing.
    Object(Object&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr)), m_owned(other.m_owned) {}
    // The self-check matters: without it, Release would delete this object's own handle and then
    // read the null that was just stored.
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            // Any handle this wrapper already owns is deleted before the incoming one is taken
            // over.
            Release();
            m_ptr = std::exchange(other.m_ptr, nullptr);
            m_owned = other.m_owned;
        }
        return *this;
    }
    // Destruction deletes only owned handles; a borrowed wrapper just forgets its pointer.
    ~Object() { Release(); }

    // Null after this wrapper has been moved from.
    T* get() const { return m_ptr; }

protected:
    // Protected so that only the derived classes' constructors and Borrow functions decide
    // ownership.
    Object(T* ptr, bool owned) : m_ptr(ptr), m_owned(owned) {}
    // The delete status is read by no one: Release is noexcept and runs in the destructor, where
    // throwing would end the program.
    void Release() noexcept {
        if (m_ptr && m_owned) {
            FMX_Status st{1, 0};
            Del(m_ptr, &st);
        }
        // Clearing the pointer makes a second Release, e.g. a destructor after move assignment, do
        // nothing.
        m_ptr = nullptr;
    }

private:
    T* m_ptr;
    bool m_owned;
};

// Shared by every owning constructor: the host's status is checked first, so a reported failure is
// thrown as HostError or bad_alloc with the call's name.
template <typename T> T* Made(T* ptr, const Status& st, const char* call) {
    st.Check(call);
    // A null handle with an OK status is still treated as an out-of-memory failure.
    if (!ptr) throw std::bad_alloc();
    return ptr;
}

} // namespace detail

class Text : public detail::Object<FMX_Text, FM_Text_Delete> {
public:
    Text() : Object(Make(), true) {}
    // The const is cast away so a borrowed host object uses the same wrapper type as an owned one.
    static Text Borrow(const FMX_Text* text) { return Text(const_cast<FMX_Text*>(text)); }

    // Zero-terminated bytes.
    void Assign(const char* bytes, int32_t encoding = kFMX_EncodingNative) {
        detail::Status st;
        FM_Text_Assign(get(), bytes, encoding, &st);
        st.Check("FM_Text_Assign");
    }
    // The length is passed explicitly, so the view need not be zero-terminated and may hold zero
    // bytes inside.
    void AssignWithLength(std::string_view bytes, int32_t encoding = kFMX_EncodingNative) {
        detail::Status st;
        FM_Text_AssignWithLength(get(), bytes.data(), bytes.size(), encoding, &st);
        st.Check("FM_Text_AssignWithLength");
    }
    // The size given to the host is the count of UTF-16 units, not bytes.
    void AssignUnicode(std::u16string_view units) {
        detail::Status st;
        FM_Text_AssignUnicode(get(), units.data(), units.size(), &st);
        st.Check("FM_Text_AssignUnicode");
    }
    // With the defaults, all of `other` from position 0 through kFMX_ToEnd is appended.
    void AppendText(const Text& other, uint32_t position = 0, uint32_t size = kFMX_ToEnd) {
        detail::Status st;
        FM_Text_AppendText(get(), other.get(), position, size, &st);
        st.Check("FM_Text_AppendText");
    }
    void SetText(const Text& other, uint32_t position = 0, uint32_t size = kFMX_ToEnd) {
        detail::Status st;
        FM_Text_SetText(get(), other.get(), position, size, &st);
        st.Check("FM_Text_SetText");
    }
    uint32_t GetSize() const {
        detail::Status st;
        const uint32_t n = FM_Text_GetSize(get(), &st);
        st.Check("FM_Text_GetSize");
        return n;
    }
    // At most bufferSize - 1 bytes and a terminating zero.
    void GetBytes(char* buffer, uint64_t bufferSize, uint32_t position = 0,
                  uint32_t size = kFMX_ToEnd, int32_t encoding = kFMX_EncodingNative) const {
        detail::Status st;
        FM_Text_GetBytes(get(), buffer, bufferSize, position, size, encoding, &st);
        st.Check("FM_Text_GetBytes");
    }
    // `size` units at most, no terminator.
    void GetUnicode(char16_t* buffer, uint32_t position, uint32_t size) const {
        detail::Status st;
        FM_Text_GetUnicode(get(), buffer, position, size, &st);
        st.Check("FM_Text_GetUnicode");
    }
    // kFMX_NotFound when absent.
    uint32_t Find(const Text& needle, uint32_t position = 0) const {
        detail::Status st;
        const uint32_t at = FM_Text_Find(get(), needle.get(), position, &st);
        st.Check("FM_Text_Find");
        return at;
    }
    // With the default size, everything from `position` to the end is removed.
    void DeleteText(uint32_t position, uint32_t size = kFMX_ToEnd) {
        detail::Status st;
        FM_Text_DeleteText(get(), position, size, &st);
        st.Check("FM_Text_DeleteText");
    }

    // The whole text as bytes (Windows-1252 unless told otherwise), up to
    // its first zero character, as a caller of GetBytes reads it.
    std::string ToBytes(int32_t encoding = kFMX_EncodingNative) const {
        // GetSize is used as a count of UTF-16 units, and UTF-8 needs at most three bytes per
        // unit, plus one for the terminator; e.g. 4 units give 4*3+1 = 13 bytes in UTF-8 and 5
        // bytes natively. The product is taken in 64 bits, so a large size cannot wrap.
        const uint64_t room = uint64_t(GetSize()) * (encoding == kFMX_EncodingUTF8 ? 3 : 1) + 1;
        std::string out(room, '\0');
        GetBytes(out.data(), room, 0, kFMX_ToEnd, encoding);
        // The buffer was oversized for the worst case, so it is cut at the first zero byte
        // GetBytes left.
        out.resize(std::char_traits<char>::length(out.c_str()));
        return out;
    }
    std::u16string ToUnicode() const {
        // GetUnicode writes no terminator, so the buffer is exactly GetSize units.
        std::u16string out(GetSize(), u'\0');
        // The size came from a uint32_t, so the cast loses nothing.
        GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
        return out;
    }

private:
    explicit Text(FMX_Text* borrowed) : Object(borrowed, false) {}
    static FMX_Text* Make() {
        detail::Status st;
        FMX_Text* t = FM_Text_Constructor1(&st);
        return detail::Made(t, st, "FM_Text_Constructor1");
    }
};

class QuadChar : public detail::Object<FMX_QuadChar, FM_QuadChar_Delete> {
public:
    // Four zero characters, to be filled (BinaryData::GetType).
    QuadChar() : Object(MakeEmpty(), true) {}
    // Each character is handed to the host's four-character constructor as given.
    QuadChar(char c0, char c1, char c2, char c3) : Object(Make(c0, c1, c2, c3), true) {}
    // Exactly four characters, e.g. QuadChar("Mxru").
    explicit QuadChar(const char (&four)[5]) : QuadChar(four[0], four[1], four[2], four[3]) {}

    // The character at 0 to 3.
    char operator[](int32_t index) const {
        detail::Status st;
        const char c = FM_QuadChar_operatorAR(get(), index, &st);
        st.Check("FM_QuadChar_operatorAR");
        return c;
    }
    std::string ToString() const {
        // Four separate checked host calls, one per index; a zero character is kept in the result,
        // not treated as an end.
        return std::string{(*this)[0], (*this)[1], (*this)[2], (*this)[3]};
    }

private:
    static FMX_QuadChar* MakeEmpty() {
        detail::Status st;
        FMX_QuadChar* q = FM_QuadChar_Constructor1(&st);
        return detail::Made(q, st, "FM_QuadChar_Constructor1");
    }
    static FMX_QuadChar* Make(char c0, char c1, char c2, char c3) {
        detail::Status st;
        FMX_QuadChar* q = FM_QuadChar_Constructor2(c0, c1, c2, c3, &st);
        return detail::Made(q, st, "FM_QuadChar_Constructor2");
    }
};

class Locale : public detail::Object<FMX_Locale, FM_Locale_Delete> {
public:
    // With no argument the host is asked for its kFMX_LocaleSystem locale.
    explicit Locale(int32_t kind = kFMX_LocaleSystem) : Object(Make(kind), true) {}
    static Locale Borrow(const FMX_Locale* locale) {
        return Locale(const_cast<FMX_Locale*>(locale));
    }
    // Becomes a copy of `other`.
    void Assign(const Locale& other) {
        detail::Status st;
        // Copying goes through the host's assignment call, so the handle of this wrapper stays the
        // same and only its contents change.
        FM_Locale_operatorAS(get(), other.get(), &st);
        st.Check("FM_Locale_operatorAS");
    }

private:
    explicit Locale(FMX_Locale* borrowed) : Object(borrowed, false) {}
    static FMX_Locale* Make(int32_t kind) {
        detail::Status st;
        FMX_Locale* l = FM_Locale_Constructor1(kind, &st);
        return detail::Made(l, st, "FM_Locale_Constructor1");
    }
};

// Container data: streams of bytes, each with a four-character type.
class BinaryData : public detail::Object<FMX_BinaryData, FM_BinaryData_Delete> {
public:
    BinaryData() : Object(Make(), true) {}
    static BinaryData Borrow(const FMX_BinaryData* binary) {
        return BinaryData(const_cast<FMX_BinaryData*>(binary));
    }

    // The count of streams, which is the exclusive upper bound of the index taken by GetType,
    // GetSize and GetData.
    int32_t GetCount() const {
        detail::Status st;
        const int32_t n = FM_BinaryData_GetCount(get(), &st);
        st.Check("FM_BinaryData_GetCount");
        return n;
    }
    // -1 when no stream has that type.
    int32_t GetIndex(const QuadChar& type) const {
        detail::Status st;
        const int32_t at = FM_BinaryData_GetIndex(get(), type.get(), &st);
        st.Check("FM_BinaryData_GetIndex");
        return at;
    }
    // The type is written into the caller's QuadChar, which is why QuadChar has a default
    // constructor.
    void GetType(int32_t index, QuadChar& type) const {
        detail::Status st;
        FM_BinaryData_GetType(get(), index, type.get(), &st);
        st.Check("FM_BinaryData_GetType");
    }
    // The byte length of the stream at `index`, used to size a buffer before GetData.
    uint64_t GetSize(int32_t index) const {
        detail::Status st;
        const uint64_t n = FM_BinaryData_GetSize(get(), index, &st);
        st.Check("FM_BinaryData_GetSize");
        return n;
    }
    // Answers the host's code: 0 when the bytes were copied.
    int32_t GetData(int32_t index, uint64_t offset, uint64_t amount, void* buffer) const {
        detail::Status st;
        // Two failure channels: a bad status throws here, while the host's own result code is only
        // returned.
        const int32_t err = FM_BinaryData_GetData(get(), index, offset, amount, buffer, &st);
        st.Check("FM_BinaryData_GetData");
        return err;
    }
    // Answers the host's code: 0 when the stream was added.
    int32_t Add(const QuadChar& type, uint64_t amount, const void* buffer) {
        detail::Status st;
        const int32_t err = FM_BinaryData_Add(get(), type.get(), amount, buffer, &st);
        st.Check("FM_BinaryData_Add");
        return err;
    }

private:
    explicit BinaryData(FMX_BinaryData* borrowed) : Object(borrowed, false) {}
    static FMX_BinaryData* Make() {
        detail::Status st;
        FMX_BinaryData* b = FM_BinaryData_Constructor1(&st);
        return detail::Made(b, st, "FM_BinaryData_Constructor1");
    }
};

class Data : public detail::Object<FMX_Data, FM_Data_Delete> {
public:
    Data() : Object(Make(), true) {}
    static Data Borrow(const FMX_Data* data) { return Data(const_cast<FMX_Data*>(data)); }

    // Borrowed: valid until this data changes or goes.
    Text GetAsText() const {
        detail::Status st;
        const FMX_Text* t = FM_Data_GetAsText(get(), &st);
        st.Check("FM_Data_GetAsText");
        return Text::Borrow(t);
    }
    // Borrowed, like GetAsText: the locale belongs to this data.
    Locale GetLocale() const {
        detail::Status st;
        const FMX_Locale* l = FM_Data_GetLocale(get(), &st);
        st.Check("FM_Data_GetLocale");
        return Locale::Borrow(l);
    }
    // Answers the host's code: 0 when stored.
    int32_t SetAsText(const Text& text, const Locale& locale, int32_t type = kFMX_DataText) {
        detail::Status st;
        const int32_t err = FM_Data_SetAsText(get(), text.get(), locale.get(), type, &st);
        st.Check("FM_Data_SetAsText");
        return err;
    }
    // Answers the host's code: 0 when stored.
    int32_t SetBinaryData(const BinaryData& binary, bool forceBinary = true) {
        detail::Status st;
        // The bool becomes the 1 or 0 that the host call takes.
        const int32_t err = FM_Data_SetBinaryData(get(), binary.get(), forceBinary ? 1 : 0, &st);
        st.Check("FM_Data_SetBinaryData");
        return err;
    }

private:
    explicit Data(FMX_Data* borrowed) : Object(borrowed, false) {}
    static FMX_Data* Make() {
        detail::Status st;
        FMX_Data* d = FM_Data_Constructor1(&st);
        return detail::Made(d, st, "FM_Data_Constructor1");
    }
};

class DataVect : public detail::Object<FMX_DataVect, FM_DataVect_Delete> {
public:
    DataVect() : Object(Make(), true) {}
    static DataVect Borrow(const FMX_DataVect* vect) {
        return DataVect(const_cast<FMX_DataVect*>(vect));
    }

    // The item count; At, AtAsText and AtAsBinaryData take an index below it.
    uint32_t Size() const {
        detail::Status st;
        const uint32_t n = FM_DataVect_Size(get(), &st);
        st.Check("FM_DataVect_Size");
        return n;
    }
    // The returned Data is borrowed and deletes nothing; its handle belongs to this vector.
    Data At(uint32_t index) const {
        detail::Status st;
        const FMX_Data* d = FM_DataVect_At(get(), index, &st);
        st.Check("FM_DataVect_At");
        return Data::Borrow(d);
    }
    // Borrowed text of the item at `index`; the vector keeps the handle.
    Text AtAsText(uint32_t index) const {
        detail::Status st;
        const FMX_Text* t = FM_DataVect_AtAsText(get(), index, &st);
        st.Check("FM_DataVect_AtAsText");
        return Text::Borrow(t);
    }
    // Borrowed: no streams when the item holds text.
    BinaryData AtAsBinaryData(uint32_t index) const {
        detail::Status st;
        const FMX_BinaryData* b = FM_DataVect_AtAsBinaryData(get(), index, &st);
        st.Check("FM_DataVect_AtAsBinaryData");
        return BinaryData::Borrow(b);
    }
    // The wrapper keeps ownership of `data` and still deletes it when it goes.
    void PushBack(const Data& data) {
        detail::Status st;
        FM_DataVect_PushBack(get(), data.get(), &st);
        st.Check("FM_DataVect_PushBack");
    }

private:
    explicit DataVect(FMX_DataVect* borrowed) : Object(borrowed, false) {}
    static FMX_DataVect* Make() {
        detail::Status st;
        FMX_DataVect* v = FM_DataVect_Constructor1(&st);
        return detail::Made(v, st, "FM_DataVect_Constructor1");
    }
};

class ExprEnv : public detail::Object<FMX_ExprEnv, FM_ExprEnv_Delete> {
public:
    // `kind` is passed unchanged to the host constructor.
    explicit ExprEnv(int32_t kind = 0) : Object(Make(kind), true) {}
    static ExprEnv Borrow(const FMX_ExprEnv* env) { return ExprEnv(const_cast<FMX_ExprEnv*>(env)); }

    // 0 on success, else the evaluator's error code.
    int32_t Evaluate(const Text& expression, Data& result) const {
        detail::Status st;
        // The value lands in the caller's `result`; a status failure throws, while an evaluation
        // error only comes back as the returned code.
        const int32_t err = FM_ExprEnv_Evaluate(get(), expression.get(), result.get(), &st);
        st.Check("FM_ExprEnv_Evaluate");
        return err;
    }
    // 0 when registered.
    static int32_t RegisterExternalFunction(const QuadChar& pluginId, int16_t functionId,
                                            const Text& name, const Text& prototype,
                                            int16_t minParms, int16_t maxParms, uint32_t flags,
                                            FMX_ExternalFunction callback) {
        // Static: registration needs no environment object, only the plug-in's id, function number
        // and texts.
        detail::Status st;
        const int32_t err = FM_ExprEnv_RegisterExternalFunction(
            pluginId.get(), functionId, name.get(), prototype.get(), minParms, maxParms, flags,
            callback, &st);
        st.Check("FM_ExprEnv_RegisterExternalFunction");
        return err;
    }
    // Takes the same plug-in id and function number used to register; the host's code is returned,
    // not thrown.
    static int32_t UnRegisterExternalFunction(const QuadChar& pluginId, int16_t functionId) {
        detail::Status st;
        const int32_t err = FM_ExprEnv_UnRegisterExternalFunction(pluginId.get(), functionId, &st);
        st.Check("FM_ExprEnv_UnRegisterExternalFunction");
        return err;
    }

private:
    explicit ExprEnv(FMX_ExprEnv* borrowed) : Object(borrowed, false) {}
    static FMX_ExprEnv* Make(int32_t kind) {
        detail::Status st;
        FMX_ExprEnv* e = FM_ExprEnv_Constructor1(kind, &st);
        return detail::Made(e, st, "FM_ExprEnv_Constructor1");
    }
};

} // namespace fmx
