#include "platform/wide_text.h"

#include <cstdint>
#include <type_traits>

namespace zarn::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Wide text is UTF-16 where wchar_t has 16 bits (Windows), else UTF-32.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Callers check both halves first; otherwise the unsigned subtractions would wrap. D83C and DFA5
// give 0x10000 + 0xF000 + 0x3A5 = U+1F3A5.
char32_t FromSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends `c`, a scalar value, as one or two UTF-16 units.
template <typename String>
void AppendUtf16(char32_t c, String* text) {
  using Unit = typename String::value_type;
  if (c >= 0x10000) {
    // Leaves 20 bits, ten for each half: U+1F3A5 becomes 0xF3A5, which splits into 0x3C and 0x3A5,
    // so D83C DFA5.
    c -= 0x10000;
    *text += static_cast<Unit>(0xD800 + (c >> 10));
    *text += static_cast<Unit>(0xDC00 + (c & 0x3FF));
  } else {
    *text += static_cast<Unit>(c);
  }
}

// The code point of `text` at *i, moving *i past it; U+FFFD for an invalid
// one or an unpaired surrogate.
char32_t NextCodePoint(std::wstring_view text, std::size_t* i) {
  // Through an unsigned type of wchar_t's width: a negative wchar_t is no
  // code point and must not be sign-extended into one.
  using WideUnit = std::conditional_t<kWideIsUtf16, std::uint16_t, std::uint32_t>;
  const char32_t unit = static_cast<WideUnit>(text[(*i)++]);
  if (kWideIsUtf16 && IsHighSurrogate(unit) && *i < text.size()) {
    const char32_t low = static_cast<WideUnit>(text[*i]);
    // The second unit is consumed only when it completes a pair. Otherwise it stays for the next
    // call, and the lone high surrogate falls through to the replacement.
    if (IsLowSurrogate(low)) {
      ++*i;
      return FromSurrogates(unit, low);
    }
  }
  return IsScalarValue(unit) ? unit : kReplacement;
}

void AppendWide(char32_t c, std::wstring* text) {
  if constexpr (kWideIsUtf16) {
    AppendUtf16(c, text);
  } else {
    *text += static_cast<wchar_t>(c);
  }
}

// The code point of UTF-8 `text` at *i, moving *i past it; U+FFFD for a
// malformed sequence (overlong forms and surrogates included), moving *i past
// its first byte only.
char32_t NextUtf8CodePoint(std::string_view text, std::size_t* i) {
  const auto lead = static_cast<std::uint8_t>(text[*i]);
  int length = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    length = 1;
    c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07u;
  }
  bool valid = length > 0 && *i + static_cast<std::size_t>(length) <= text.size();
  for (int k = 1; valid && k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[*i + static_cast<std::size_t>(k)]);
    valid = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3Fu);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (valid && (c < kSmallest[length] || !IsScalarValue(c))) valid = false;
  if (!valid) {
    ++*i;
    return kReplacement;
  }
  *i += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 gives C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29, into the
      // continuation.
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      result += static_cast<char>(0xE0 | (c >> 12));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (c >> 18));
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendWide(NextUtf8CodePoint(text, &i), &result);
  return result;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // U+FFFD itself is valid text, three bytes long; a malformed byte is one.
    if (NextUtf8CodePoint(text, &i) == kReplacement && i == at + 1) return false;
  }
  return true;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf16(NextCodePoint(text, &i), &result);
  return result;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // With a 16-bit wchar_t the units are copied unchanged, pairs included.
    if (!kWideIsUtf16 && IsHighSurrogate(unit) && i + 1 < text.size() &&
        IsLowSurrogate(text[i + 1])) {
      unit = FromSurrogates(unit, text[++i]);
    }
    result += static_cast<wchar_t>(unit);
  }
  return result;
}

}  // namespace zarn::platform
