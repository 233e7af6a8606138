// Locale names: at start-up, the English name of the user's language (for
// the catalogue's choice of section), the date converters made from the
// locale's long and short date formats, and the locale's month and day names
// copied into the date formatter's tables.
#pragma once

#include "foundation/runtime/kvTypes.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/text/osLocale.h"

// The English name of a locale id's language ("English (UK)" for 0x0809,
// "German" for 0x0407); Default for a primary language the table lacks.
String LanguageNameOf(os::LCID Locale, const String& Default);

// Sets LanguageName, LongDateConverter, ShortDateConverter and the four name
// tables from a locale, starting from the English state (an entry the locale
// does not give stays English).
void ApplyLocaleNames(const os::TUserLocale& Locale);

// Start-up: ApplyLocaleNames of the user's locale.
void InitLocaleNames();
