// The host's command line: the platform's decimal conversion, option pairs,
// and which modes are valid.
#include "host/camera_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

// Each row goes through the whole conversion, so the table covers white space, sign, digits and
// saturation together.
TEST(ParseDecimalTest, FollowsTheRuntimeConversion) {
  struct Case {
    const wchar_t* text;
    std::int32_t expected;
  };
  // "- 5" gives 0 because white space is skipped only before the sign. The long run of zeros shows
  // that saturation depends on the value and not on the number of digits. The lowest number is
  // written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is
  // applied.
  constexpr Case kCases[] = {
      {L"1280", 1280},
      {L"  \t\n720", 720},
      {L"+30", 30},
      {L"-2", -2},
      {L"640x480", 640},
      {L"12 34", 12},
      {L"", 0},
      {L"abc", 0},
      {L"+", 0},
      {L"-", 0},
      {L"- 5", 0},
      {L"+-5", 0},
      {L"0000000000000000000000001920", 1920},
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"99999999999999999999999999", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"-2147483649", -2147483647 - 1},
      {L"-99999999999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParseDecimal(c.text), c.expected)
        << "text \"" << ::testing::PrintToString(std::wstring(c.text)) << "\"";
  }
}

// Puts a program name at index 0, which ParseCommandLine passes over. The result stays valid after
// the vector is gone, because the mode holds its name as a std::wstring.
CameraMode Parse(std::vector<const wchar_t*> arguments) {
  arguments.insert(arguments.begin(), L"zarn-camera-host");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// The expected values are spelled out here, so changing a default constant fails this test.
TEST(ParseCommandLineTest, StartsFromTheDefaults) {
  const CameraMode mode = Parse({});
  EXPECT_EQ(mode.width, 1920u);
  EXPECT_EQ(mode.height, 1080u);
  EXPECT_EQ(mode.fps, 30u);
  EXPECT_EQ(mode.name, L"Tavlo Virtual Camera");
}

TEST(ParseCommandLineTest, ReadsOptionPairs) {
  const CameraMode mode =
      Parse({L"--width", L"1280", L"--height", L"720", L"--fps", L"60", L"--name", L"Desk \u00e9"});
  EXPECT_EQ(mode.width, 1280u);
  EXPECT_EQ(mode.height, 720u);
  EXPECT_EQ(mode.fps, 60u);
  EXPECT_EQ(mode.name, L"Desk \u00e9");
}

TEST(ParseCommandLineTest, PairRules) {
  // A trailing option without its value is ignored.
  EXPECT_EQ(Parse({L"--width", L"1280", L"--height"}).height, 1080u);
  EXPECT_EQ(Parse({L"--width", L"1280", L"--height"}).width, 1280u);
  // An unknown pair is skipped whole.
  EXPECT_EQ(Parse({L"--colour", L"blue", L"--width", L"640"}).width, 640u);
  // "--width=640" is an unknown option that eats the next argument.
  EXPECT_EQ(Parse({L"--width=640", L"--width", L"800"}).width, 1920u);
  // Later wins; options are case-sensitive.
  EXPECT_EQ(Parse({L"--fps", L"10", L"--fps", L"20"}).fps, 20u);
  // The unknown spelling is skipped with its value, which leaves the default rate of 30.
  EXPECT_EQ(Parse({L"--FPS", L"10"}).fps, 30u);
  // The name is taken whole, even when empty or looking like an option.
  EXPECT_EQ(Parse({L"--name", L""}).name, L"");
  // The loop steps by two, so an argument in the value position is not looked at as an option.
  EXPECT_EQ(Parse({L"--name", L"--width"}).name, L"--width");
  // Negative numbers keep their bit pattern.
  EXPECT_EQ(Parse({L"--width", L"-2"}).width, 0xFFFFFFFEu);
}

TEST(ValidateCameraModeTest, AcceptsOnlyEvenSizesInRangeAndOneToSixtyFps) {
  struct Case {
    std::uint32_t width, height, fps;
    bool valid;
  };
  // Most rejected rows break one rule and keep the other fields valid, so a failure points at that
  // rule. 0xFFFFFFFE is what "-2" parses to; being even, it is turned down for its size alone.
  constexpr Case kCases[] = {
      {1920, 1080, 30, true},        {320, 240, 1, true},   {3840, 2160, 60, true},
      {3840, 240, 60, true},         {320, 2160, 1, true},  {1281, 720, 30, false},
      {3842, 2160, 30, false},       {318, 240, 30, false}, {320, 238, 30, false},
      {320, 2162, 30, false},        {640, 481, 30, false}, {640, 480, 0, false},
      {640, 480, 61, false},         {0, 480, 30, false},   {0xFFFFFFFE, 480, 30, false},
      {640, 480, 0xFFFFFFFF, false},
  };
  for (const Case& c : kCases) {
    CameraMode mode;
    mode.width = c.width;
    mode.height = c.height;
    mode.fps = c.fps;
    EXPECT_EQ(ValidateCameraMode(mode), c.valid) << c.width << "x" << c.height << "@" << c.fps;
  }
  // "wide" has no digits and parses to 0, while height and rate keep their valid defaults, so the
  // width alone makes the mode fail.
  CameraMode letters = Parse({L"--width", L"wide"});
  EXPECT_FALSE(ValidateCameraMode(letters));
}

}  // namespace
}  // namespace zarn
