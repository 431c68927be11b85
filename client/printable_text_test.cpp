// Names as the service logs them and the tools print them: every character
// that could act on a terminal or a reader is written out, the rest untouched.
#include "client/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::client {
namespace {

TEST(PrintableTextTest, ControlAndLayoutCharactersAreWrittenOut) {
  struct Case {
    const char* label;
    std::wstring text;
    std::string shown;
  };
  const Case kCases[] = {
      // Left as they are.
      {"plain", L"Desk cam", "Desk cam"},
      {"letters of any script", L"Cam\u00e9ra \u2013 \u30ab\u30e1\u30e9 \U0001F3A5",
       "Cam\xC3\xA9ra \xE2\x80\x93 \xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9 \xF0\x9F\x8E\xA5"},
      {"backslash and quote", L"C:\\cams \"a\"", "C:\\cams \"a\""},
      {"empty", L"", ""},
      // C0, DEL and C1.
      {"bell", L"a\ab", "a\\x07b"},
      {"escape sequence", L"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"newline forging a line", L"cam\nzarn-camera-service: fake",
       "cam\\x0azarn-camera-service: fake"},
      {"carriage return and tab", L"a\rb\tc", "a\\x0db\\x09c"},
      {"NUL", std::wstring(L"a\0b", 3), "a\\x00b"},
      {"DEL", L"a\x7f", "a\\x7f"},
      {"C1 CSI",
       L"a\x9b"
       L"2J",
       "a\\x9b2J"},
      {"last C1", L"\x9f", "\\x9f"},
      {"first after C1", L"\xa0", "\xC2\xA0"},
      // Direction and line layout.
      {"right-to-left override", L"cam\u202egnp.exe", "cam\\u202egnp.exe"},
      {"right-to-left mark", L"a\u200fb", "a\\u200fb"},
      {"left-to-right mark", L"a\u200eb", "a\\u200eb"},
      {"Arabic letter mark", L"a\u061cb", "a\\u061cb"},
      {"embeddings and pop", L"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", L"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", L"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"next to the separators", L"\u2027\u202f\u2065\u206a",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const Case& c : kCases) EXPECT_EQ(PrintableText(c.text), c.shown) << c.label;
}

TEST(PrintableTextTest, ALongNameIsCutAtTheLimit) {
  struct Case {
    const char* label;
    std::size_t length;
    std::size_t shown_characters;
    bool cut;
  };
  const Case kCases[] = {
      {"one under", kPrintableLimit - 1, kPrintableLimit - 1, false},
      {"at the limit", kPrintableLimit, kPrintableLimit, false},
      {"one over", kPrintableLimit + 1, kPrintableLimit, true},
      {"100 KB", 100 * 1024, kPrintableLimit, true},
  };
  for (const Case& c : kCases) {
    const std::string shown = PrintableText(std::wstring(c.length, L'n'));
    EXPECT_EQ(shown, std::string(c.shown_characters, 'n') + (c.cut ? "\xE2\x80\xA6" : ""))
        << c.label;
  }
  // The limit counts the name's characters, not what their escapes take.
  EXPECT_EQ(PrintableText(std::wstring(10, L'\x1b'), 4), "\\x1b\\x1b\\x1b\\x1b\xE2\x80\xA6");
}

}  // namespace
}  // namespace zarn::client
