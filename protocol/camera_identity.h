// Who the camera is: the COM class it is published under and registered as,
// and the name it has when its host is given none. The host names the class
// when it publishes the camera, the library registers itself under it, and
// clients find the library through it.
//
// The default name is the product's own camera name, "Tavlo Virtual Camera":
// the host's start line ("Tavlo Virtual Camera started ...") carries it
// whatever --name says, so that a user reading a log knows which program
// spoke. The programs and files of this project are called "zarn".
#pragma once

#include <cstdint>

namespace zarn {

// The class identifier's fields, in the order a GUID holds them.
struct ClassIdentifier {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

inline constexpr ClassIdentifier kCameraClassId{
    0x7D3A51C2, 0x4B8E, 0x4F19, {0xA6, 0xC0, 0x2E, 0x95, 0xB1, 0xD0, 0xF4, 0xA7}};

// kCameraClassId as text: always this braced, upper-case form.
inline constexpr wchar_t kCameraClassIdText[] = L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}";

// The camera's name when none is given: wide for the system's interfaces,
// UTF-8 for the producer library's C API.
inline constexpr wchar_t kDefaultCameraName[] = L"Tavlo Virtual Camera";
inline constexpr char kDefaultCameraNameUtf8[] = "Tavlo Virtual Camera";

// What the camera service's PipeWire node names begin with (the source id
// follows), by which our GStreamer element tells our cameras from others.
inline constexpr char kCameraNodeNamePrefix[] = "zarn-camera-";

namespace internal {

// True when `text` is `id` in the braced, upper-case form.
constexpr bool IsClassIdText(const ClassIdentifier& id, const wchar_t (&text)[39]) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint8_t bytes[16] = {
      static_cast<std::uint8_t>(id.data1 >> 24), static_cast<std::uint8_t>(id.data1 >> 16),
      static_cast<std::uint8_t>(id.data1 >> 8),  static_cast<std::uint8_t>(id.data1),
      static_cast<std::uint8_t>(id.data2 >> 8),  static_cast<std::uint8_t>(id.data2),
      static_cast<std::uint8_t>(id.data3 >> 8),  static_cast<std::uint8_t>(id.data3)};
  for (int i = 0; i < 8; ++i) bytes[8 + i] = id.data4[i];
  if (text[0] != L'{' || text[37] != L'}' || text[38] != L'\0') return false;
  int at = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != L'-') return false;
    }
    if (text[at++] != kDigits[bytes[i] >> 4] || text[at++] != kDigits[bytes[i] & 0xF]) {
      return false;
    }
  }
  return true;
}

constexpr bool SameText(const wchar_t* wide, const char* narrow) {
  for (; *wide != L'\0' || *narrow != '\0'; ++wide, ++narrow) {
    if (*wide != static_cast<wchar_t>(*narrow)) return false;
  }
  return true;
}

}  // namespace internal

static_assert(internal::IsClassIdText(kCameraClassId, kCameraClassIdText));
static_assert(internal::SameText(kDefaultCameraName, kDefaultCameraNameUtf8));

}  // namespace zarn
