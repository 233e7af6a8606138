/*
 * Picks the ANSI code page from the user's locale and converts text between code pages and UTF-16
 * through iconv. Both conversion calls take the same path: FindPage resolves the page number, the
 * thread's descriptor cache supplies an iconv descriptor, Convert builds the complete result in a
 * string, and Deliver measures or copies it. The locale and the ANSI page are kept in
 * function-local statics, so a change to the environment after first use has no effect.
 */
#include "platform/kernel/text/osCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/kernel/osKernel.h"

namespace os {

namespace {

// ---- Locale and the ANSI code page -----------------------------------------

struct TLanguagePage {
  const char* Language;
  UINT Page;
};

// Languages whose ANSI page is not 1252. Serbian and Chinese depend on the
// script or territory and are handled apart.
constexpr TLanguagePage kLanguagePages[] = {
    {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"hr", 1250}, {"sk", 1250}, {"sl", 1250},
    {"sq", 1250}, {"bs", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251},
    {"kk", 1251}, {"el", 1253}, {"tr", 1254}, {"az", 1254}, {"he", 1255}, {"ar", 1256}, {"fa", 1256},
    {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258}, {"th", 874},  {"ja", 932},
    {"ko", 949},
};

constexpr UINT kDefaultAnsiPage = 1252;
constexpr UINT kOemPage = 437;

std::string Lower(std::string s) {
  // Without the cast a byte above 127 would reach tolower as a negative int where char is signed,
  // which is undefined.
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// ---- Code pages the layer converts ------------------------------------------

struct TPageInfo {
  UINT Page;
  const char* IconvName;
  UINT MaxCharSize;
  BYTE LeadByte[4];  // up to two ranges
};

constexpr TPageInfo kPages[] = {
    {437, "CP437", 1, {}},   {874, "CP874", 1, {}},   {1250, "CP1250", 1, {}}, {1251, "CP1251", 1, {}},
    {1252, "CP1252", 1, {}}, {1253, "CP1253", 1, {}}, {1254, "CP1254", 1, {}}, {1255, "CP1255", 1, {}},
    {1256, "CP1256", 1, {}}, {1257, "CP1257", 1, {}}, {1258, "CP1258", 1, {}},
    {932, "CP932", 2, {0x81, 0x9F, 0xE0, 0xFC}},      {936, "CP936", 2, {0x81, 0xFE}},
    {949, "CP949", 2, {0x81, 0xFE}},                  {950, "CP950", 2, {0x81, 0xFE}},
    {CP_UTF8, "UTF-8", 4, {}},
};

// The glyphs page 437 shows for bytes 1 to 31 (MB_USEGLYPHCHARS); byte 127 is U+2302.
constexpr char16_t kGlyphs437[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Naming the byte order matches WCHAR in memory and keeps iconv from writing a byte-order mark, as
// plain "UTF-16" may do.
constexpr const char* kUtf16Name = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Resolves the two alias numbers first, then scans the table. Nil means the page is not in it,
// which callers report as ERROR_INVALID_PARAMETER.
const TPageInfo* FindPage(UINT page) {
  if (page == CP_ACP) page = GetACP();
  else if (page == CP_OEMCP) page = kOemPage;
  for (const TPageInfo& p : kPages)
    if (p.Page == page) return &p;
  return nullptr;
}

// Open conversion descriptors of the calling thread, by page and direction;
// closed when the thread ends.
class TIconvCache {
 public:
  ~TIconvCache() {
    for (auto& [key, cd] : FOpen) iconv_close(cd);
  }
  iconv_t Get(const TPageInfo& page, bool toWide) {
    // The low bit holds the direction, so the two descriptors of a page never share a key: 1252
    // gives 2505 to UTF-16 and 2504 from it.
    uint64_t key = uint64_t(page.Page) * 2 + (toWide ? 1 : 0);
    auto it = FOpen.find(key);
    if (it != FOpen.end()) {
      // The previous conversion may have given up midway, and its leftover state would otherwise
      // leak into this text.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
      return it->second;
    }
    iconv_t cd = toWide ? iconv_open(kUtf16Name, page.IconvName) : iconv_open(page.IconvName, kUtf16Name);
    // A failed open is not stored, so the destructor never closes an invalid descriptor and a
    // later call tries again.
    if (cd == iconv_t(-1)) return cd;
    FOpen.emplace(key, cd);
    return cd;
  }

 private:
  std::map<uint64_t, iconv_t> FOpen;
};

// A descriptor carries conversion state, so two threads must not use one at the same time; a cache
// per thread needs no lock.
thread_local TIconvCache tIconv;

// Runs iconv over the whole input into out (a string of the output unit
// type). At input it cannot convert it writes what the descriptor still
// holds, appends `replacement` and skips the bytes skip(in, left) answers.
template <class Out, class Skip>
bool Convert(iconv_t cd, const char* src, size_t srcBytes, Out& out, const Out& replacement, Skip skip,
             bool& replaced) {
  using Unit = typename Out::value_type;
  Unit chunk[512];
  // One call of iconv into the chunk; nil input writes what is held back.
  auto step = [&](char** in, size_t* inLeft) {
    char* o = reinterpret_cast<char*>(chunk);
    size_t oLeft = sizeof chunk;
    size_t r = iconv(cd, in, inLeft, &o, &oLeft);
    // errno is saved at once because the append below may allocate and change it.
    int err = errno;
    // Output is kept on failure too: iconv may have converted good input before the point where it
    // stopped.
    out.append(chunk, (sizeof chunk - oLeft) / sizeof(Unit));
    return r == size_t(-1) ? err : 0;
  };
  auto flush = [&] {
    int err;
    while ((err = step(nullptr, nullptr)) == E2BIG) {
    }
    return err == 0;
  };
  char* in = const_cast<char*>(src);
  size_t inLeft = srcBytes;
  while (inLeft > 0) {
    int err = step(&in, &inLeft);
    // E2BIG only means that the chunk is full. iconv has already advanced in and inLeft, so the
    // loop goes on from there.
    if (err == 0 || err == E2BIG) continue;
    // EILSEQ is an invalid or unmappable sequence, EINVAL one cut off at the end of the input.
    // Both are replaced; other errors end the conversion.
    if (err != EILSEQ && err != EINVAL) return false;
    // Some pages hold a character back to combine it with the next one. It must come out before
    // the replacement, or the order of the text would change.
    if (!flush()) return false;
    out += replacement;
    replaced = true;
    // inLeft is unsigned, so a skip longer than the rest of the input would wrap it and read past
    // the end.
    size_t n = std::min(skip(in, inLeft), inLeft);
    in += n;
    inLeft -= n;
  }
  return flush();
}

// Input length with -1 meaning "up to and including the terminator".
template <class C>
size_t SourceLength(const C* src, int srcLen) {
  // Callers have already rejected 0 and anything below -1, so a negative length here is -1.
  if (srcLen >= 0) return size_t(srcLen);
  size_t n = 0;
  while (src[n]) ++n;
  // The terminator is counted and converted with the text: "ab" gives 3, and the result ends in a
  // zero of its own.
  return n + 1;
}

// Copies a converted result to the caller's buffer (or answers its size).
template <class C>
int Deliver(const std::basic_string<C>& result, C* dst, int dstLen) {
  // The count is returned as an int, so a longer result could not be reported.
  if (result.size() > size_t(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Must come before any copy, since a size query may pass a null dst.
  if (dstLen == 0) return int(result.size());
  if (result.size() > size_t(dstLen)) {
    // A short buffer is still filled as far as it goes: 5 units into room for 3 copies 3, yet
    // answers 0. No terminator is added.
    std::memcpy(dst, result.data(), size_t(dstLen) * sizeof(C));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, result.data(), result.size() * sizeof(C));
  return int(result.size());
}

}  // namespace

std::string SelectLocaleName(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang})
    if (v && *v) return v;
  return "";
}

TUserLocale ParseLocaleName(std::string_view name) {
  TUserLocale l;
  // The parts are cut off from the back, modifier before codeset. "sr_RS.UTF-8@latin" leaves
  // "sr_RS.UTF-8", then "sr_RS", then language "sr" and territory "RS".
  size_t at = name.find('@');
  if (at != std::string_view::npos) {
    l.Modifier = Lower(std::string(name.substr(at + 1)));
    name = name.substr(0, at);
  }
  size_t dot = name.find('.');
  if (dot != std::string_view::npos) {
    l.Codeset = std::string(name.substr(dot + 1));
    name = name.substr(0, dot);
  }
  size_t bar = name.find('_');
  l.Language = Lower(std::string(name.substr(0, bar)));
  if (bar != std::string_view::npos) l.Territory = Upper(std::string(name.substr(bar + 1)));
  // Tested after the codeset is cut off, so "C.UTF-8" also becomes en_US; its Codeset stays
  // "UTF-8".
  if (l.Language.empty() || l.Language == "c" || l.Language == "posix") {
    l.Language = "en";
    l.Territory = "US";
    l.Modifier.clear();
  }
  return l;
}

UINT AnsiCodePageOfLocale(const TUserLocale& locale) {
  const std::string& lang = locale.Language;
  if (lang == "sr") return locale.Modifier == "latin" ? 1250 : 1251;
  if (lang == "zh") {
    const std::string& t = locale.Territory;
    // Any other territory, or none at all, takes 936.
    return t == "TW" || t == "HK" || t == "MO" ? 950 : 936;
  }
  for (const TLanguagePage& p : kLanguagePages)
    if (lang == p.Language) return p.Page;
  return kDefaultAnsiPage;
}

const TUserLocale& GetUserLocale() {
  static const TUserLocale locale =
      ParseLocaleName(SelectLocaleName(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
  return locale;
}

UINT GetACP() {
  static const UINT page = [] {
    if (const char* forced = std::getenv("VESPERINE_ANSI_CODEPAGE")) {
      char* end = nullptr;
      unsigned long v = std::strtoul(forced, &end, 10);
      // Trailing text voids the override: "1252x" falls back to the locale's page. So does a
      // number absent from kPages, so FindPage can resolve whatever is accepted here.
      if (end != forced && *end == '\0' && v > CP_OEMCP && v <= 0xFFFF) {
        for (const TPageInfo& p : kPages)
          if (p.Page == v) return UINT(v);
      }
    }
    return AnsiCodePageOfLocale(GetUserLocale());
  }();
  return page;
}

UINT GetOEMCP() { return kOemPage; }

BOOL GetCPInfo(UINT codePage, CPINFO* info) {
  const TPageInfo* page = FindPage(codePage);
  if (!page || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *info = CPINFO{};
  info->MaxCharSize = page->MaxCharSize;
  info->DefaultChar[0] = '?';
  // Copies four bytes into the zeroed record, so the zeros after them end the list: 932 gives 81
  // 9F E0 FC, then 0, 0.
  std::copy(std::begin(page->LeadByte), std::end(page->LeadByte), info->LeadByte);
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst, int dstLen) {
  const TPageInfo* page = FindPage(codePage);
  if (!page || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  iconv_t cd = tIconv.Get(*page, true);
  if (cd == iconv_t(-1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string result;
  bool replaced = false;
  // A byte that does not decode becomes one "?"; the next byte starts afresh.
  if (!Convert(cd, src, SourceLength(src, srcLen), result, std::u16string(u"?"),
               [](const char*, size_t) { return size_t(1); }, replaced)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Compares the resolved page, so CP_OEMCP gets the glyphs as well as 437.
  if ((flags & MB_USEGLYPHCHARS) && page->Page == kOemPage) {
    // Works on the decoded text, where these bytes are still control codes of the same value: byte
    // 3 becomes U+0003, then U+2665. Zero is left alone, so a terminator survives.
    for (char16_t& c : result) {
      if (c >= 1 && c < 32) c = kGlyphs437[c];
      else if (c == 0x7F) c = 0x2302;
    }
  }
  return Deliver(result, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  const TPageInfo* page = FindPage(codePage);
  if (!page || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  iconv_t cd = tIconv.Get(*page, false);
  if (cd == iconv_t(-1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string replacement = "?";
  // Takes one or two bytes of defaultChar; anything after the second is ignored.
  if (defaultChar && *defaultChar) replacement.assign(defaultChar, defaultChar[1] ? 2 : 1);
  std::string result;
  bool replaced = false;
  // A character the page cannot hold is skipped whole: a surrogate pair is
  // one character, a lone surrogate one unit.
  auto skip = [](const char* in, size_t left) {
    WCHAR units[2] = {};
    // With one unit left, units[1] stays zero and cannot pass for a low surrogate. A full pair
    // such as D83D DE00 skips 4 bytes and yields one replacement.
    std::memcpy(units, in, std::min(left, sizeof units));
    bool pair = left >= 4 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF;
    return size_t(pair ? 4 : 2);
  };
  if (!Convert(cd, reinterpret_cast<const char*>(src), SourceLength(src, srcLen) * sizeof(WCHAR), result,
               replacement, skip, replaced)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before Deliver, so the caller gets the answer on a size query or with a short buffer too.
  if (usedDefaultChar) *usedDefaultChar = replaced ? TRUE : FALSE;
  return Deliver(result, dst, dstLen);
}

}  // namespace os
