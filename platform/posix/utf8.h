// UTF-8 <-> wide text for the POSIX backend, where wchar_t holds UTF-32 code
// points and the outside world (arguments, terminals, files) speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform {

// Invalid code points become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Malformed sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(std::string_view text);

}  // namespace zarn::platform
