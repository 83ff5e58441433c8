// The program's fixed texts.
#pragma once

extern const char *const banner_text;  // its credit names the system the build is for
extern const char usage_text_cp932[];  // the usage text as code page 932 bytes
extern const char usage_text_utf8[];   // the same text in UTF-8

/// The usage text in the locale's character set: UTF-8 there, else code page 932.
const char *usage_text();

/// Remembers the locale's character set for usage_text().
void set_text_codeset(const char *codeset);

bool text_codeset_is_utf8();
