// The camera's COM class: the identifier the host publishes the camera under
// and the library registers itself as.
#pragma once

#include "platform/platform.h"

namespace zarn {

inline constexpr CLSID CLSID_ZarnCamera{
    0x7D3A51C2, 0x4B8E, 0x4F19, {0xA6, 0xC0, 0x2E, 0x95, 0xB1, 0xD0, 0xF4, 0xA7}};

// Always written in this braced, upper-case form.
inline constexpr wchar_t kZarnCameraClsidText[] = L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}";

inline constexpr wchar_t kZarnCameraFriendlyName[] = L"Tavlo Virtual Camera";

}  // namespace zarn
