// Wide text <-> UTF-8 and UTF-16: round trips and what malformed input
// becomes, on either width of wchar_t.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

namespace zarn::platform {
namespace {

TEST(Utf8Test, RoundTripsEveryEncodingLength) {
  const std::wstring text = L"A\u00e9\u2013\U0001F3A5";  // 1, 2, 3 and 4 bytes
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x80\x93\xF0\x9F\x8E\xA5");
  EXPECT_EQ(Utf8ToWide(utf8), text);
  EXPECT_TRUE(IsUtf8(utf8));
  EXPECT_TRUE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("\xEF\xBF\xBD")) << "U+FFFD itself is text";
}

TEST(Utf8Test, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* label;
    std::string utf8;
    std::wstring wide;
  };
  const Case kCases[] = {
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"truncated at the end", "a\xE2\x80", L"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", L"\uFFFD"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.label;
    EXPECT_FALSE(IsUtf8(c.utf8)) << c.label;
  }
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// The directions differ on purpose: a lone surrogate survives into wide text but becomes U+FFFD on
// the way out, so it does not round-trip.
TEST(Utf16Test, PairsBeyondTheFirstPlaneAndKeepsUnpairedSurrogatesOfTheRegistry) {
  const std::wstring text = L"A\u00e9\U0001F3A5";
  EXPECT_EQ(WideToUtf16(text), u"A\u00e9\U0001F3A5");
  EXPECT_EQ(Utf16ToWide(u"A\u00e9\U0001F3A5"), text);
  const std::wstring unpaired(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(Utf16ToWide(std::u16string(1, u'\xD800')), unpaired);
  EXPECT_EQ(WideToUtf16(unpaired), u"\uFFFD");
}

}  // namespace
}  // namespace zarn::platform
