/* The macOS build's own utf8proc_category and utf8proc_tolower (cmake/macos/unicode, compiled here
 * under other names, with tables generated from this machine's utf8proc) give utf8proc's answers
 * for every code point and for values outside Unicode. Prints the first differences and exits 1. */
#include <stdint.h>
#include <stdio.h>

#include <utf8proc.h>

utf8proc_category_t subset_category(utf8proc_int32_t c);
utf8proc_int32_t subset_tolower(utf8proc_int32_t c);

int main(void) {
  int faults = 0;
  long checked = 0;
  const utf8proc_int32_t outside[] = {-1, -0x7fffffff - 1, 0x110000, 0x110041, 0x7fffffff};
  for (int64_t c = -1; c <= 0x10ffff + (int64_t)(sizeof outside / sizeof outside[0]); c++) {
    const utf8proc_int32_t cp = c < 0 ? outside[0] : c <= 0x10ffff ? (utf8proc_int32_t)c : outside[c - 0x10ffff - 1];
    checked++;
    if (subset_category(cp) != utf8proc_category(cp)) {
      if (faults++ < 10) printf("category of %ld: %d, utf8proc says %d\n", (long)cp, subset_category(cp), utf8proc_category(cp));
    }
    if (subset_tolower(cp) != utf8proc_tolower(cp)) {
      if (faults++ < 10) printf("lower case of %ld: %ld, utf8proc says %ld\n", (long)cp, (long)subset_tolower(cp), (long)utf8proc_tolower(cp));
    }
  }
  /* A few known answers, so that a table that matched a broken utf8proc would still be caught. */
  if (subset_tolower('A') != 'a' || subset_tolower(0x0130) != 0x69 || subset_tolower(0x10400) != 0x10428 ||
      subset_category('a') != UTF8PROC_CATEGORY_LL || subset_category(0x20) != UTF8PROC_CATEGORY_ZS ||
      subset_category(0xE000) != UTF8PROC_CATEGORY_CO || subset_category(0x10FFFF) != UTF8PROC_CATEGORY_CN) {
    printf("a known answer is wrong\n");
    faults++;
  }
  printf("%ld values checked, %d differences\n", checked, faults);
  return faults == 0 ? 0 : 1;
}
