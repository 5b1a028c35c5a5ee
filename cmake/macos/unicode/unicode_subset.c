/* utf8proc_category and utf8proc_tolower for the macOS build, from the compact tables that
 * generate_tables.c derives from utf8proc (and checks against it for every code point). The rest
 * of utf8proc is compiled in unchanged, with its own two functions renamed (deps.cmake), so that
 * any other function the agent calls keeps utf8proc's full tables and answers. */
#include <stdint.h>

#include "utf8proc.h"

struct unicode_value {
  uint8_t category;     /* utf8proc_category_t */
  int32_t lower_delta;  /* the lower-case mapping minus the code point */
};

#include "unicode_tables.inc"

static const struct unicode_value* unicode_lookup(utf8proc_int32_t c) {
  return &unicode_values[unicode_stage2[unicode_stage1[c / UNICODE_BLOCK]][c % UNICODE_BLOCK]];
}

utf8proc_category_t utf8proc_category(utf8proc_int32_t c) {
  if (c < 0 || c >= UNICODE_CODE_POINTS) return UTF8PROC_CATEGORY_CN;
  return (utf8proc_category_t)unicode_lookup(c)->category;
}

utf8proc_int32_t utf8proc_tolower(utf8proc_int32_t c) {
  if (c < 0 || c >= UNICODE_CODE_POINTS) return c;
  return c + unicode_lookup(c)->lower_delta;
}
