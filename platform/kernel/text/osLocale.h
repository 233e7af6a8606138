// Locale ids and locale information: the user's locale (the one osCodePage
// parses from LC_ALL / LC_MESSAGES / LANG) as a Windows locale id, and the
// date formats and month and day names of a locale through glibc
// (newlocale + nl_langinfo_l), converted from the locale's code set.
//
// Locale ids: primary language in bits 0-9, sub-language in bits 10-15. A
// language alone takes sub-language 1; a territory listed for its language
// takes that sub-language, an unlisted one 0 (the language alone), and
// languages with a single sub-language take 1 for any territory. Serbian is
// 2 with "@latin", else 3. Unknown languages give 0x0409 (English, USA).
//
// Date pictures use the Windows letters (d dd ddd dddd, M MM MMM MMMM, yy
// yyyy). The short date is glibc's D_FMT rewritten; glibc has no long date,
// so the long date is made from the order of the fields in D_FMT:
// day first "dddd, d MMMM yyyy", month first "dddd, MMMM d, yyyy", year
// first "dddd, yyyy MMMM d". A locale that is not installed answers 0 for
// names and dates (English, USA falls back to the C locale).
#pragma once

#include <string>

#include "platform/kernel/text/osCodePage.h"
#include "platform/osTypes.h"

namespace os {

using LCID = DWORD;
using LANGID = WORD;
using LCTYPE = DWORD;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
inline constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;          // Monday; .. 0x30 Sunday
inline constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;    // .. 0x37
inline constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;        // .. 0x43
inline constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;  // .. 0x4F
inline constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;

inline constexpr WORD PRIMARYLANGID(LANGID id) { return WORD(id & 0x3FF); }
inline constexpr WORD SUBLANGID(LANGID id) { return WORD(id >> 10); }
inline constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return LANGID((sub << 10) | primary); }
inline constexpr LANGID LANGIDFROMLCID(LCID id) { return LANGID(id & 0xFFFF); }

// The locale id of a parsed locale (layer-only; tests hand locales in).
LCID LocaleIdOfLocale(const TUserLocale& locale);

// The user's locale id, from GetUserLocale().
LCID GetUserDefaultLCID();
LCID GetThreadLocale();
LANGID GetUserDefaultLangID();

// The keyboard layout of a thread (0: the calling one): one layout, whose
// low word is the user's locale id (GetUserDefaultLCID).
using HKL = void*;
HKL GetKeyboardLayout(DWORD threadId);

// Writes the item (with its terminating zero) and answers the characters
// written; n = 0 asks for the size. 0 with ERROR_INSUFFICIENT_BUFFER, or with
// ERROR_INVALID_PARAMETER for an unknown type or a locale whose data is not
// installed.
int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR buffer, int n);
// The same for a parsed locale (layer-only).
int GetLocaleInfoOfLocale(const TUserLocale& locale, LCTYPE type, LPWSTR buffer, int n);

}  // namespace os
