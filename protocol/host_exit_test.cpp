// The host's lines as they stand in its documented contract, rendered as the
// host renders them: the producer and the tests take them from the header,
// so this is where their text is held fast.
#include "protocol/host_exit.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>

namespace zarn {
namespace {

// Varargs carry no type check here, so each argument must have the type its conversion expects:
// unsigned for %u and %08X, a wide string for %ls.
template <typename... Arguments>
std::wstring Render(const wchar_t* format, Arguments... arguments) {
  wchar_t text[512];
  // The count leaves out the terminating null. A line that does not fit in 512 characters gives a
  // negative result, not a cut text, so it becomes an empty string and fails its comparison.
  const int length = std::swprintf(text, std::size(text), format, arguments...);
  return length < 0 ? std::wstring() : std::wstring(text, static_cast<std::size_t>(length));
}

TEST(HostExitTest, EachLineReadsAsDocumented) {
  struct Case {
    const char* label;
    // Held as a wstring so that EXPECT_EQ compares the characters with `expected`, not two
    // pointers.
    std::wstring line;
    const wchar_t* expected;
  };
  const Case kCases[] = {
      {"invalid mode", Render(kHostInvalidModeLine),
       L"Invalid Tavlo camera mode. Width/height must be even and within "
       L"320x240\u20133840x2160; FPS must be 1\u201360.\n"},
      {"startup", Render(kHostStartupFailedLine, 0x80004005u), L"MFStartup failed 0x80004005\n"},
      {"create", Render(kHostCreateFailedLine, 0x8007007Fu),
       L"MFCreateVirtualCamera failed 0x8007007F\n"},
      {"start", Render(kHostStartFailedLine, 0x0000000Eu), L"vcam->Start failed 0x0000000E\n"},
      {"channel taken", Render(kHostChannelTakenLine, L" (PID 42)"),
       L"Another host (PID 42) is publishing to this channel; this host leaves it alone.\n"},
      {"channel taken, no pid", Render(kHostChannelTakenLine, L""),
       L"Another host is publishing to this channel; this host leaves it alone.\n"},
      {"started", Render(kHostStartedLine, 3840u, 240u, 60u),
       L"Tavlo Virtual Camera started 3840x240@60\n"},
      {"bad packet", Render(kHostBadPacketLine), L"Invalid Tavlo frame packet.\n"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.line, c.expected) << c.label;
  // The prefix ends just before the first %, so the space after "started" belongs to it.
  EXPECT_EQ(kHostStartedLineStart, L"Tavlo Virtual Camera started ");
}

TEST(HostExitTest, ExitCodesAreTheDocumentedOnes) {
  // Plain numbers on the right, so that renumbering a constant fails here.
  EXPECT_EQ(kHostExitStopped, 0);
  EXPECT_EQ(kHostExitNotStarted, 1);
  EXPECT_EQ(kHostExitNoVirtualCamera, 2);
  EXPECT_EQ(kHostExitCameraStartFailed, 3);
  EXPECT_EQ(kHostExitChannelTaken, 4);
}

}  // namespace
}  // namespace zarn
