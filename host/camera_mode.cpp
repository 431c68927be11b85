/*
 * Turns the host's arguments into a mode in two separate steps. Parsing reports no errors, since
 * text that is not a number simply becomes 0, so the caller has to validate the mode before using
 * it.
 */
#include "host/camera_mode.h"

#include <cwctype>
#include <limits>
#include <string_view>

namespace zarn {

std::int32_t ParseDecimal(const wchar_t* text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  while (std::iswspace(static_cast<std::wint_t>(*text))) ++text;
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  // Sixty-four bits leave room for the last digit the guard lets in: at most 2147483648 * 10 + 9,
  // which the limits below then clamp.
  std::int64_t value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    // Stops growing once past either limit; the sign decides which one.
    if (value <= kMax + 1) value = value * 10 + (*text - L'0');
  }
  if (negative) value = -value;
  if (value > kMax) return static_cast<std::int32_t>(kMax);
  if (value < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(value);
}

CameraMode ParseCommandLine(int argc, const wchar_t* const* argv) {
  CameraMode mode;
  // Stopping at i + 1 < argc keeps argv[i + 1] inside the array.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring_view option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--width") {
      mode.width = static_cast<std::uint32_t>(ParseDecimal(value));
    } else if (option == L"--height") {
      mode.height = static_cast<std::uint32_t>(ParseDecimal(value));
    } else if (option == L"--fps") {
      mode.fps = static_cast<std::uint32_t>(ParseDecimal(value));
    } else if (option == L"--name") {
      mode.name = value;
    }
  }
  return mode;
}

bool ValidateCameraMode(const CameraMode& mode) { return IsSupportedMode(mode); }

}  // namespace zarn
