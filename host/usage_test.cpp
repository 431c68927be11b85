// What the host answers about itself: which command lines ask for help or
// the version, and what the usage text states.
#include "host/usage.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

HostRequest Request(std::vector<const wchar_t*> arguments) {
  arguments.insert(arguments.begin(), L"zarn-camera-host");
  return ReadHostRequest(static_cast<int>(arguments.size()), arguments.data());
}

TEST(HostRequestTest, HelpAnywhereWinsThenTheVersion) {
  struct Case {
    std::vector<const wchar_t*> arguments;
    HostRequest expected;
  };
  const Case cases[] = {
      {{}, HostRequest::kPublish},
      {{L"--width", L"1280"}, HostRequest::kPublish},
      {{L"--foo", L"bar"}, HostRequest::kPublish},
      {{L"--help=1"}, HostRequest::kPublish},
      {{L"-help"}, HostRequest::kPublish},
      {{L"--HELP"}, HostRequest::kPublish},
      {{L"--help"}, HostRequest::kHelp},
      {{L"-h"}, HostRequest::kHelp},
      {{L"--width", L"1280", L"--height", L"720", L"-h"}, HostRequest::kHelp},
      {{L"--fps", L"0", L"--help"}, HostRequest::kHelp},
      {{L"--version", L"--help"}, HostRequest::kHelp},
      {{L"--version"}, HostRequest::kVersion},
      {{L"--width", L"1281", L"--version"}, HostRequest::kVersion},
  };
  for (const Case& c : cases) {
    std::wstring line;
    for (const wchar_t* argument : c.arguments) line += std::wstring(argument) + L" ";
    EXPECT_EQ(Request(c.arguments), c.expected) << ::testing::PrintToString(line);
  }
}

TEST(HostUsageTest, StatesOptionsLimitsPacketAndExitCodes) {
  const std::string usage = HostUsage();
  EXPECT_EQ(usage.rfind("Usage: zarn-camera-host", 0), 0u) << usage;
  for (const char* part :
       {"\n  --width W     frame width, even, 320 to 3840 (default 1920)\n",
        "\n  --height H    frame height, even, 240 to 2160 (default 1080)\n",
        "\n  --fps N       frames per second, 1 to 60 (default 30)\n",
        "\n  --name TEXT   the camera's name (default \"Tavlo Virtual Camera\")\n",
        "\n  --help, -h ", "\n  --version ", "\"MRFZ\"", "1 to 12441600", "width x height x 3/2",
        "0 the input ended", "1 invalid mode", "2 the virtual camera", "3 it could not",
        "4 another host", "\nExamples:\n"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << "lacks " << part << " in\n" << usage;
  }
  EXPECT_EQ(HostVersion(), std::string("zarn-camera-host ") + ZARN_VERSION + "\n");
}

}  // namespace
}  // namespace zarn
