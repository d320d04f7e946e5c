#pragma once
// Host texts of the old-style calls: the Macintosh/Windows conversion and the
// moving of texts between host memory handles and the plug-in's strings.
// Both plug-ins share this; each supplies its host's handle services through
// HostTextHandle and chooses its conversion (CorvestaFM7 always the Mac OS
// Roman pair, CorvestaFM5 the pair its preferences name).
//
// Conversion types: -1 none, 0-7 a table pair (resources/MacCharsetTables.h),
// 10 none (Shift-JIS systems). Any other type converts nothing, so a stray
// value from the registry never indexes past the tables.
//
// Thread: any; the handle functions run where the handle's services may be
// called (the host's thread).
#include "core/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t kCharConvNone = -1;
inline constexpr int32_t kCharConvShiftJis = 10;

// One conversion, both ways: a table pair, or bytes passed unchanged.
class CharConversion {
public:
    CharConversion() = default; // converts nothing
    // The pair of `type`; nothing when `disabled` or the type names no pair.
    static CharConversion ForType(int32_t type, bool disabled = false);

    unsigned char ToAnsi(unsigned char c) const { return m_toAnsi ? m_toAnsi[c] : c; }
    unsigned char ToHost(unsigned char c) const { return m_toHost ? m_toHost[c] : c; }
    bool converts() const { return m_toAnsi != nullptr; }

private:
    const unsigned char* m_toAnsi = nullptr;
    const unsigned char* m_toHost = nullptr;
};

unsigned char HostCharToAnsiByType(unsigned char c, int32_t type, bool disabled = false);
unsigned char AnsiCharToHostByType(unsigned char c, int32_t type, bool disabled = false);

// The conversion type for a Windows locale identifier and ANSI code page: -1
// when disabled, else by the locale's language, 10 for code page 932, else 0.
int32_t DetectCharConvType(bool disabled, uint32_t localeId, uint32_t ansiCodePage);
// The Windows locale identifier and ANSI code page a POSIX locale name
// ("sl_SI.UTF-8", "ja_JP.SJIS") stands for; 1033 and 1252 when unknown.
uint32_t LocaleIdOf(std::string_view posixLocale);
uint32_t AnsiCodePageOf(std::string_view posixLocale);
// The user's locale name: LC_ALL, else LC_CTYPE, else LANG ("" when none).
std::string UserLocaleName();

// ---- Host text handles ----

// The longest text a handle receives from StringToHostText.
inline constexpr size_t kHostTextLimit = 63997;

// What the algorithms need of a host memory handle.
class HostTextHandle {
public:
    virtual ~HostTextHandle() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int64_t Size() = 0;
    // The bytes, while locked; may be null when the size is 0.
    virtual unsigned char* Bytes() = 0;
    // Sets the size and asks the host's memory error: false when it failed.
    virtual bool Resize(int64_t size) = 0;
};

// Refills `list` with the handle's lines: CR ends a line, NUL and LF are
// skipped, an unfinished last line is added only when not empty, and a lone
// line "0" becomes empty. Answers whether any byte was above 7F.
bool HostTextToStringList(HostTextHandle& handle, StringList& list,
                          const CharConversion& conversion);
// The first 63997 bytes of `text`, converted. False on a memory error, the
// handle's content then left alone.
bool StringToHostText(HostTextHandle& handle, const std::string& text,
                      const CharConversion& conversion);
// The lines joined by CR, converted; a line's copy stops once more than 63997
// bytes were written, and no line follows then (at most 63998 bytes of text
// and one CR). False as StringToHostText.
bool StringListToHostText(HostTextHandle& handle, const StringList& list,
                          const CharConversion& conversion);
