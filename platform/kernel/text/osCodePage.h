// Code pages and the user's locale: the system ANSI code page chosen from
// the user's language, and conversion between code pages and UTF-16.
//
// The user locale is the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty ("C" and "POSIX" count as en_US). It is read once, on first
// use; the ANSI code page follows its language as Windows chooses it,
// and VESPERINE_ANSI_CODEPAGE (a page number) overrides it. The
// choosing functions take the locale text, so tests hand it in directly.
//
// Conversions go through iconv ("CP1252", "CP932", ...). Bytes that do not
// decode and characters a page cannot hold become "?" (or the caller's
// default character).
#pragma once

#include <string>
#include <string_view>

#include "platform/osTypes.h"

namespace os {

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;

// MultiByteToWideChar: bytes 1-31 and 127 of page 437 become their glyphs.
inline constexpr DWORD MB_USEGLYPHCHARS = 4;

inline constexpr UINT MAX_LEADBYTES = 12;
inline constexpr UINT MAX_DEFAULTCHAR = 2;

struct CPINFO {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];  // ranges of lead bytes, ended by 0, 0
};

// The user's locale: "language_TERRITORY.codeset@modifier".
struct TUserLocale {
  std::string Language;   // lower case: "ru", "zh"
  std::string Territory;  // upper case: "RU", "TW"; may be empty
  std::string Codeset;
  std::string Modifier;   // "latin" in "sr_RS@latin"
};

// The first of the three values that is set and not empty ("" for none).
std::string SelectLocaleName(const char* lcAll, const char* lcMessages, const char* lang);
// The parts of a locale name; "", "C" and "POSIX" (with any codeset) give en_US.
TUserLocale ParseLocaleName(std::string_view name);
// The ANSI code page of a locale's language (1252 when nothing else fits).
UINT AnsiCodePageOfLocale(const TUserLocale& locale);
// The process's user locale, read from the environment once.
const TUserLocale& GetUserLocale();

// The system ANSI code page, chosen once; the OEM code page is 437.
UINT GetACP();
UINT GetOEMCP();

// MaxCharSize, DefaultChar "?" and the lead-byte ranges of a page; FALSE with
// ERROR_INVALID_PARAMETER for a page the layer does not convert.
BOOL GetCPInfo(UINT codePage, CPINFO* info);

// Converts srcLen bytes (-1: up to and including the terminating zero) into
// UTF-16. dstLen 0 asks for the size. Answers the units written, or 0 with
// ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst, int dstLen);

// Converts srcLen UTF-16 units (-1: up to and including the terminator) into
// the page. A character the page cannot hold becomes defaultChar ("?" when
// nil) and sets *usedDefaultChar. dstLen 0 asks for the size. Answers the
// bytes written, or 0 with ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_PARAMETER.
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar);

}  // namespace os
