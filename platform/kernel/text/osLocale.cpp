/*
 * Turns locales into numeric locale ids and back, and answers the date pictures, day and month
 * names and ANSI code page of a locale. Two static tables drive both directions: LocaleIdOfLocale
 * looks up language and territory to build an id, and LocaleOfId searches the same tables for the
 * locale an id stands for. GetLocaleInfo resolves its id that way and passes the result to
 * GetLocaleInfoOfLocale, which opens a glibc locale through TTimeLocale, converts the item to
 * UTF-16 and hands it to Deliver. The opened glibc locales sit in a process-wide cache behind a
 * mutex, the one state kept here. Failures set the last error and return 0.
 */
#include "platform/kernel/text/osLocale.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/kernel/osKernel.h"

namespace os {

namespace {

// Primary language 9 with sub-language 1: (1 << 10) | 9 = 0x0409.
constexpr LCID kEnglishUS = 0x0409;

// Primary need not be unique: nb, nn and no share 20, and hr, sr and bs share 26. A search by
// number takes the first match, so the order of the rows decides which language such an id gives.
struct TLanguageId {
  const char* Language;
  WORD Primary;
  const char* HomeTerritory;
};

// Primary language ids, with the territory a bare id stands for.
constexpr TLanguageId kLanguages[] = {
    {"ar", 1, "SA"},  {"bg", 2, "BG"},  {"ca", 3, "ES"},  {"zh", 4, "TW"},  {"cs", 5, "CZ"},  {"da", 6, "DK"},
    {"de", 7, "DE"},  {"el", 8, "GR"},  {"en", 9, "US"},  {"es", 10, "ES"}, {"fi", 11, "FI"}, {"fr", 12, "FR"},
    {"he", 13, "IL"}, {"hu", 14, "HU"}, {"is", 15, "IS"}, {"it", 16, "IT"}, {"ja", 17, "JP"}, {"ko", 18, "KR"},
    {"nl", 19, "NL"}, {"nb", 20, "NO"}, {"nn", 20, "NO"}, {"no", 20, "NO"}, {"pl", 21, "PL"}, {"pt", 22, "BR"},
    {"ro", 24, "RO"}, {"ru", 25, "RU"}, {"hr", 26, "HR"}, {"sr", 26, "RS"}, {"bs", 26, "BA"}, {"sk", 27, "SK"},
    {"sq", 28, "AL"}, {"sv", 29, "SE"}, {"th", 30, "TH"}, {"tr", 31, "TR"}, {"ur", 32, "PK"}, {"id", 33, "ID"},
    {"uk", 34, "UA"}, {"be", 35, "BY"}, {"sl", 36, "SI"}, {"et", 37, "EE"}, {"lv", 38, "LV"}, {"lt", 39, "LT"},
    {"fa", 41, "IR"}, {"vi", 42, "VN"}, {"hy", 43, "AM"}, {"az", 44, "AZ"}, {"eu", 45, "ES"}, {"mk", 47, "MK"},
    {"af", 54, "ZA"}, {"ka", 55, "GE"}, {"fo", 56, "FO"}, {"hi", 57, "IN"}, {"mt", 58, "MT"}, {"ga", 60, "IE"},
    {"ms", 62, "MY"}, {"kk", 63, "KZ"}, {"sw", 65, "KE"}, {"bn", 69, "BD"}, {"ta", 73, "IN"}, {"cy", 82, "GB"},
    {"gl", 86, "ES"},
};

// Sub has a meaning only together with the primary id of Language, so languages that share a
// primary id share one numbering: hr uses 1 and 4, bs uses 5. Every Language here must also have a
// row in kLanguages, because LocaleOfId dereferences that lookup unchecked.
struct TSubLanguage {
  const char* Language;
  const char* Territory;
  WORD Sub;
};

// Languages with several sub-languages: the territories of each. A territory
// not listed for such a language gives sub-language 0.
constexpr TSubLanguage kSubLanguages[] = {
    {"ar", "SA", 1},  {"ar", "IQ", 2},  {"ar", "EG", 3},  {"ar", "LY", 4},  {"ar", "DZ", 5},  {"ar", "MA", 6},
    {"ar", "TN", 7},  {"ar", "OM", 8},  {"ar", "YE", 9},  {"ar", "SY", 10}, {"ar", "JO", 11}, {"ar", "LB", 12},
    {"ar", "KW", 13}, {"ar", "AE", 14}, {"ar", "BH", 15}, {"ar", "QA", 16}, {"zh", "TW", 1},  {"zh", "CN", 2},
    {"zh", "HK", 3},  {"zh", "SG", 4},  {"zh", "MO", 5},  {"de", "DE", 1},  {"de", "CH", 2},  {"de", "AT", 3},
    {"de", "LU", 4},  {"de", "LI", 5},  {"en", "US", 1},  {"en", "GB", 2},  {"en", "AU", 3},  {"en", "CA", 4},
    {"en", "NZ", 5},  {"en", "IE", 6},  {"en", "ZA", 7},  {"en", "JM", 8},  {"en", "BZ", 10}, {"en", "TT", 11},
    {"en", "ZW", 12}, {"en", "PH", 13}, {"en", "IN", 16}, {"en", "MY", 17}, {"en", "SG", 18}, {"fr", "FR", 1},
    {"fr", "BE", 2},  {"fr", "CA", 3},  {"fr", "CH", 4},  {"fr", "LU", 5},  {"fr", "MC", 6},  {"it", "IT", 1},
    {"it", "CH", 2},  {"nl", "NL", 1},  {"nl", "BE", 2},  {"pt", "BR", 1},  {"pt", "PT", 2},  {"hr", "HR", 1},
    {"hr", "BA", 4},  {"bs", "BA", 5},  {"es", "ES", 3},  {"es", "MX", 2},  {"es", "GT", 4},  {"es", "CR", 5},
    {"es", "PA", 6},  {"es", "DO", 7},  {"es", "VE", 8},  {"es", "CO", 9},  {"es", "PE", 10}, {"es", "AR", 11},
    {"es", "EC", 12}, {"es", "CL", 13}, {"es", "UY", 14}, {"es", "PY", 15}, {"es", "BO", 16}, {"es", "SV", 17},
    {"es", "HN", 18}, {"es", "NI", 19}, {"es", "PR", 20}, {"es", "US", 21}, {"sv", "SE", 1},  {"sv", "FI", 2},
    {"nb", "NO", 1},  {"no", "NO", 1},  {"nn", "NO", 2},
};

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid for the life of the process; nullptr means the language is unknown.
const TLanguageId* FindLanguage(std::string_view language) {
  for (const TLanguageId& l : kLanguages)
    if (language == l.Language) return &l;
  return nullptr;
}

// Tells a language with one sub-language, where any territory gives 1, from a listed one, where an
// unknown territory gives 0.
bool HasSubLanguages(std::string_view language) {
  for (const TSubLanguage& s : kSubLanguages)
    if (language == s.Language) return true;
  return false;
}

// The locale a locale id stands for: the user's own when the id is theirs.
TUserLocale LocaleOfId(LCID id) {
  const TUserLocale& user = GetUserLocale();
  // Returning the user's locale whole keeps its code set and modifier, which an id has no room
  // for.
  if (id == 0 || id == LOCALE_USER_DEFAULT || id == LOCALE_SYSTEM_DEFAULT || id == LocaleIdOfLocale(user))
    return user;
  TUserLocale l;
  WORD primary = PRIMARYLANGID(LANGIDFROMLCID(id));
  WORD sub = SUBLANGID(LANGIDFROMLCID(id));
  // Start from the home territory, so an id whose sub-language is not in kSubLanguages still gets
  // one: 0x000C is primary 12 with sub-language 0 and gives fr with FR.
  for (const TLanguageId& lang : kLanguages) {
    if (lang.Primary != primary) continue;
    l.Language = lang.Language;
    l.Territory = lang.HomeTerritory;
    break;
  }
  // An unknown primary id gives an empty locale, which TTimeLocale then refuses to open.
  if (l.Language.empty()) return l;
  if (primary == 26 && (sub == 2 || sub == 3)) {
    l.Language = "sr";
    if (sub == 2) l.Modifier = "latin";
    return l;
  }
  // A listed sub-language replaces the language as well as the territory. For 0x0814, primary 20
  // and sub-language 2, the loop above chose nb and this one changes it to nn with NO.
  for (const TSubLanguage& s : kSubLanguages) {
    WORD p = FindLanguage(s.Language)->Primary;
    if (p == primary && s.Sub == sub) {
      l.Language = s.Language;
      l.Territory = s.Territory;
      break;
    }
  }
  return l;
}

// A glibc locale of the time category, or nullptr when it is not installed.
class TTimeLocale {
 public:
  explicit TTimeLocale(const TUserLocale& l) {
    // FLocale stays null, so the object tests false.
    if (l.Language.empty()) return;
    std::string base = l.Language;
    if (!l.Territory.empty()) base += "_" + l.Territory;
    std::string mod = l.Modifier.empty() ? std::string() : "@" + l.Modifier;
    // Candidates run from the most specific to the least, and the first installed one wins. For en
    // and US without a code set they are en_US.UTF-8, en_US.utf8, en_US, C.UTF-8 and C.
    std::vector<std::string> names;
    if (!l.Codeset.empty()) names.push_back(base + "." + l.Codeset + mod);
    names.push_back(base + ".UTF-8" + mod);
    names.push_back(base + ".utf8" + mod);
    names.push_back(base + mod);
    // The C locale's names are English, so it can stand in for this locale but for no other.
    if (l.Language == "en" && l.Territory == "US") {
      names.push_back("C.UTF-8");
      names.push_back("C");
    }
    FLocale = Opened(names);
  }
  // The handle belongs to the cache in Opened, which is why no destructor frees it.
  TTimeLocale(const TTimeLocale&) = delete;
  TTimeLocale& operator=(const TTimeLocale&) = delete;

  explicit operator bool() const { return FLocale != nullptr; }

  // An item converted from the locale's code set to UTF-16.
  std::u16string Item(nl_item item) const {
    // Call this only on an object that tests true: nl_langinfo_l needs a valid locale.
    const char* text = nl_langinfo_l(item, FLocale);
    // CODESET belongs to LC_CTYPE, which is why Opened asks for that category beside LC_TIME.
    const char* codeset = nl_langinfo_l(CODESET, FLocale);
    return ToWide(text ? text : "", codeset && *codeset ? codeset : "UTF-8");
  }

 private:
  // The first of the names the C library knows, opened once per list and
  // kept for the process (each opening reads the locale's files again; the
  // date and name items ask many times, at start-up among others). nullptr
  // when it knows none.
  static locale_t Opened(const std::vector<std::string>& names) {
    static std::mutex lock;
    static auto& opened = *new std::map<std::vector<std::string>, locale_t>;  // never freed, as its locales
    // Held while the locale is opened, so two threads asking for the same list cannot both open
    // it.
    std::lock_guard<std::mutex> guard(lock);
    auto it = opened.find(names);
    if (it != opened.end()) return it->second;
    locale_t result = nullptr;
    for (const std::string& n : names) {
      result = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, n.c_str(), locale_t(nullptr));
      if (result) break;
    }
    // A failure is stored too, so a locale installed while the process runs is not noticed for a
    // list already tried.
    opened.emplace(names, result);
    return result;
  }

  static std::u16string ToWide(std::string_view text, const char* codeset) {
    std::u16string out;
    if (text.empty()) return out;
    iconv_t cd = iconv_open("UTF-16LE", codeset);
    if (cd == iconv_t(-1)) {
      // With no converter for the code set, ASCII is kept and each other byte becomes a question
      // mark.
      for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x80 ? char16_t(c) : u'?');
      return out;
    }
    std::vector<char> buf(text.size() * 4 + 8);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = buf.data();
    size_t oLeft = buf.size();
    while (inLeft > 0) {
      // iconv moves the pointers and counts past what it has converted, so after an error the loop
      // resumes at the offending byte. Each further turn drops one byte, so the loop ends.
      if (iconv(cd, &in, &inLeft, &o, &oLeft) != size_t(-1)) break;
      // The output is full, and skipping input would not help: keep what has been converted.
      if (errno == E2BIG) break;
      // A byte that does not decode: skip it.
      ++in;
      --inLeft;
    }
    iconv_close(cd);
    size_t bytes = buf.size() - oLeft;
    // Units are put together low byte first, as UTF-16LE stores them, whatever the byte order of
    // the machine: E4 00 becomes 0x00E4.
    for (size_t i = 0; i + 1 < bytes; i += 2)
      out.push_back(char16_t(uint8_t(buf[i]) | (uint8_t(buf[i + 1]) << 8)));
    return out;
  }

  locale_t FLocale = locale_t(nullptr);
};

// glibc's D_FMT in the picture letters; Order gets the fields' order as
// letters 'd', 'M', 'y'.
std::u16string PictureOfDateFormat(std::u16string_view fmt, std::string& order) {
  // For example, %d.%m.%Y gives dd.MM.yyyy with order dMy, and %m/%d/%Y gives MM/dd/yyyy with
  // order Mdy. The order is only appended to, so the caller passes it in empty.
  std::u16string out;
  auto field = [&](const char16_t* picture, char kind) {
    out += picture;
    if (order.find(kind) == std::string::npos) order.push_back(kind);
  };
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') {
      // Letters would read as picture fields: quote them.
      if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
        out += u'\'';
        out += c;
        out += u'\'';
      } else {
        out += c;
      }
      continue;
    }
    if (++i >= fmt.size()) break;
    // Flags, width and the E / O modifiers change nothing here.
    while (i < fmt.size() && std::u16string_view(u"-_0^#EO123456789").find(fmt[i]) != std::u16string_view::npos) ++i;
    if (i >= fmt.size()) break;
    switch (fmt[i]) {
      case u'd': field(u"dd", 'd'); break;
      case u'e': field(u"d", 'd'); break;
      case u'm': field(u"MM", 'M'); break;
      case u'y': field(u"yy", 'y'); break;
      case u'Y': field(u"yyyy", 'y'); break;
      case u'b':
      case u'h': field(u"MMM", 'M'); break;
      case u'B': field(u"MMMM", 'M'); break;
      // Weekdays stay out of the order, so a format that begins with one is still classed by its
      // first day, month or year field.
      case u'a': out += u"ddd"; break;
      case u'A': out += u"dddd"; break;
      // %D is shorthand for %m/%d/%y and %F for %Y-%m-%d, so each adds three fields to the order.
      case u'D': field(u"MM", 'M'); out += u'/'; field(u"dd", 'd'); out += u'/'; field(u"yy", 'y'); break;
      case u'F': field(u"yyyy", 'y'); out += u'-'; field(u"MM", 'M'); out += u'-'; field(u"dd", 'd'); break;
      case u'%': out += u'%'; break;
      // Other conversions add nothing, while the literal text around them stays.
      default: break;
    }
  }
  return out;
}

std::u16string LongDateOfOrder(const std::string& order) {
  // rfind at position 0 is a starts-with test. Only the first field decides, and an empty order
  // falls through to the day-first form.
  if (order.rfind("M", 0) == 0) return u"dddd, MMMM d, yyyy";
  if (order.rfind("y", 0) == 0) return u"dddd, yyyy MMMM d";
  return u"dddd, d MMMM yyyy";
}

int Deliver(const std::u16string& text, LPWSTR buffer, int n) {
  int need = int(text.size()) + 1;
  // This comes before the buffer check so that a size query may pass a null buffer.
  if (n == 0) return need;
  // Sizes count UTF-16 units including the terminating zero: Monday needs 7, so n = 6 fails and
  // leaves the buffer untouched.
  if (!buffer || n < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return need;
}

int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

}  // namespace

LCID LocaleIdOfLocale(const TUserLocale& locale) {
  const TLanguageId* lang = FindLanguage(locale.Language);
  if (!lang) return kEnglishUS;
  WORD sub = 1;
  if (locale.Language == "sr") {
    sub = locale.Modifier == "latin" ? 2 : 3;
  } else if (!locale.Territory.empty() && HasSubLanguages(locale.Language)) {
    // A listed territory replaces this 0: de with AT finds 3, giving (3 << 10) | 7 = 0x0C07.
    sub = 0;
    for (const TSubLanguage& s : kSubLanguages)
      if (locale.Language == s.Language && locale.Territory == s.Territory) sub = s.Sub;
  }
  return MAKELANGID(lang->Primary, sub);
}

LCID GetUserDefaultLCID() { return LocaleIdOfLocale(GetUserLocale()); }

LCID GetThreadLocale() { return GetUserDefaultLCID(); }

LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }

HKL GetKeyboardLayout(DWORD) {
  // The id is repeated in the high word, so 0x0407 gives 0x04070407. The unsigned pointer-sized
  // type keeps the shift from overflowing a signed int.
  const uintptr_t id = LANGIDFROMLCID(GetUserDefaultLCID());
  return reinterpret_cast<HKL>(id | (id << 16));
}

int GetLocaleInfoOfLocale(const TUserLocale& locale, LCTYPE type, LPWSTR buffer, int n) {
  if (n < 0) return Fail(ERROR_INVALID_PARAMETER);
  // Answered before any glibc locale is opened, so it works for locales that are not installed.
  if (type == LOCALE_IDEFAULTANSICODEPAGE) {
    std::string page = std::to_string(AnsiCodePageOfLocale(locale));
    return Deliver(std::u16string(page.begin(), page.end()), buffer, n);
  }
  // The day and month types form one unbroken range, 0x2A to 0x4F, so the tests below need only
  // compare against the start of the next block.
  bool known = type == LOCALE_SSHORTDATE || type == LOCALE_SLONGDATE ||
               (type >= LOCALE_SDAYNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12);
  if (!known) return Fail(ERROR_INVALID_PARAMETER);
  TTimeLocale loc(locale);
  if (!loc) return Fail(ERROR_INVALID_PARAMETER);
  if (type == LOCALE_SSHORTDATE || type == LOCALE_SLONGDATE) {
    std::string order;
    // The long date needs this call as well, for the order it fills in.
    std::u16string shortDate = PictureOfDateFormat(loc.Item(D_FMT), order);
    return Deliver(type == LOCALE_SSHORTDATE ? shortDate : LongDateOfOrder(order), buffer, n);
  }
  // Day names count from Monday here and from Sunday in glibc.
  if (type < LOCALE_SABBREVDAYNAME1) return Deliver(loc.Item(nl_item(DAY_1 + (type - LOCALE_SDAYNAME1 + 1) % 7)), buffer, n);
  // Offset 0 gives ABDAY_1 + 1, Monday; offset 6 gives (6 + 1) % 7 = 0, which is ABDAY_1, Sunday.
  if (type < LOCALE_SMONTHNAME1)
    return Deliver(loc.Item(nl_item(ABDAY_1 + (type - LOCALE_SABBREVDAYNAME1 + 1) % 7)), buffer, n);
  // Month names in the nominative form.
  if (type < LOCALE_SABBREVMONTHNAME1) return Deliver(loc.Item(nl_item(ALTMON_1 + (type - LOCALE_SMONTHNAME1))), buffer, n);
  return Deliver(loc.Item(nl_item(_NL_ABALTMON_1 + (type - LOCALE_SABBREVMONTHNAME1))), buffer, n);
}

int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR buffer, int n) {
  return GetLocaleInfoOfLocale(LocaleOfId(locale), type, buffer, n);
}

}  // namespace os
