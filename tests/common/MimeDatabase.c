/*
 * Hands the subtype question to GIO and returns exactly 1 or 0.
 */
#include "tests/common/MimeDatabase.h"

#include <gio/gio.h>

int testmime_is_a(const char* type, const char* base) { return g_content_type_is_a(type, base) ? 1 : 0; }
