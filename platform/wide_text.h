// Wide text to and from UTF-8 and UTF-16, the one codec of the tree. Wide text
// is what wchar_t holds: UTF-32 code points on POSIX systems, UTF-16 code
// units on Windows. The outside world (arguments, terminals, files, the
// producer's API) speaks UTF-8; the registry stores UTF-16. Built for both
// backends into its own small library, which whatever converts links.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {

// Invalid code points and unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Malformed sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(std::string_view text);

// True when `text` is well-formed UTF-8: no malformed sequence, overlong
// form, surrogate or code point beyond U+10FFFF.
bool IsUtf8(std::string_view text);

// Invalid code points become U+FFFD; code points beyond U+FFFF become
// surrogate pairs.
std::u16string WideToUtf16(std::wstring_view text);

// Surrogate pairs become one code point; an unpaired surrogate stays as it is,
// as Windows keeps it in wide text.
std::wstring Utf16ToWide(std::u16string_view text);

}  // namespace zarn::platform
