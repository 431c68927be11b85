// zarn-feed's command line: what each option sets and every refusal's reason.
#include "tools/feed/feed_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/camera_mode.h"

namespace zarn::tools {
namespace {

// Checks ParseFeedOptions from the outside: each test hands it a list of arguments and looks at
// the returned options, or at the reason left in the error string when nothing is returned. The
// accepting tests cover defaults, single fields, the format table and the limits of size and rate.
// The refusing test is a table of arguments and expected messages, and the last two tests cover
// --help and --version. No process is started and no input opened, so a case costs one table row.
std::optional<FeedOptions> Parse(std::vector<const char*> arguments, std::string* error) {
  // The vector converts to the span the parser takes and lives until the call returns; the
  // pointers in it are to string literals.
  return ParseFeedOptions(arguments, error);
}

// With no arguments the feed must match a host started without options, so the expected mode is
// read from a fresh CameraMode instead of being written out. If either default changes alone, this
// fails.
TEST(FeedOptionsTest, DefaultsToThePacedEndlessTestCardInTheHostsMode) {
  std::string error;
  const auto options = Parse({}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->source, FeedSource::kTestCard);
  // zarn-feed | zarn-camera-host with no options: frames of the size the host expects.
  const CameraMode host;
  EXPECT_EQ(options->mode.width, host.width);
  EXPECT_EQ(options->mode.height, host.height);
  EXPECT_EQ(options->mode.fps, host.fps);
  EXPECT_FALSE(options->fast);
  // An unset count is what makes the feed endless; the main loop tests for it before comparing the
  // index.
  EXPECT_FALSE(options->frames);
  EXPECT_FALSE(options->help);
  EXPECT_FALSE(options->publish) << "packets on standard output unless asked";
  EXPECT_FALSE(options->name);
}

// All options go through one call, so this also shows that they do not disturb each other. The
// size and rate flags matter beyond the values: a Y4M source compares or overrides its header only
// when they are set.
TEST(FeedOptionsTest, EachOptionSetsItsField) {
  std::string error;
  const auto options = Parse({"--width", "320", "--height", "240", "--fps", "60", "--fast",
                              "--frames", "5", "--input", "in.raw", "--format", "bgr24"},
                             &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->source, FeedSource::kRaw);
  // One option sets two fields: bgr24 selects the raw source and also the pixel layout.
  EXPECT_EQ(options->raw_format, producer::PixelFormat::kBgr);
  EXPECT_EQ(options->input, "in.raw");
  EXPECT_EQ(options->mode.width, 320u);
  EXPECT_EQ(options->mode.height, 240u);
  EXPECT_TRUE(options->size_given);
  EXPECT_EQ(options->mode.fps, 60u);
  EXPECT_TRUE(options->fps_given);
  EXPECT_TRUE(options->fast);
  // Comparing the optional with a number also fails when it is empty, so no separate check is
  // needed.
  EXPECT_EQ(options->frames, 5u);
}

TEST(FeedOptionsTest, PublishTakesTheCamerasName) {
  std::string error;
  // The two escaped bytes are the UTF-8 form of one accented letter and must come back unchanged.
  // The space after them ends the hex escape; a letter c directly there would be read as another
  // hex digit.
  const auto options = Parse(
      {"--publish", "--name", "Caf\xC3\xA9 cam", "--width", "640", "--height", "480"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->publish);
  EXPECT_EQ(options->name, "Caf\xC3\xA9 cam");
  EXPECT_EQ(options->source, FeedSource::kTestCard);
  EXPECT_EQ(options->mode.width, 640u);
}

TEST(FeedOptionsTest, FormatsMapToTheirSource) {
  struct Case {
    const char* name;
    FeedSource source;
    producer::PixelFormat raw;
  };
  using producer::PixelFormat;
  // The y4m row needs some value in the last column, but it is not compared: the layout of a Y4M
  // stream comes from its header.
  constexpr Case kCases[] = {
      {"nv12", FeedSource::kRaw, PixelFormat::kNv12},
      {"i420", FeedSource::kRaw, PixelFormat::kI420},
      {"yuyv", FeedSource::kRaw, PixelFormat::kYuyv},
      {"uyvy", FeedSource::kRaw, PixelFormat::kUyvy},
      {"rgb24", FeedSource::kRaw, PixelFormat::kRgb},
      {"bgr24", FeedSource::kRaw, PixelFormat::kBgr},
      {"rgba", FeedSource::kRaw, PixelFormat::kRgba},
      {"bgra", FeedSource::kRaw, PixelFormat::kBgra},
      {"gray", FeedSource::kRaw, PixelFormat::kGray},
      {"y4m", FeedSource::kY4m, PixelFormat::kNv12},
  };
  for (const Case& c : kCases) {
    std::string error;
    // A format alone is enough and reads standard input, while --input without a format is refused
    // in the table further down.
    const auto options = Parse({"--format", c.name}, &error);
    ASSERT_TRUE(options) << c.name << ": " << error;
    EXPECT_EQ(options->source, c.source) << c.name;
    if (c.source == FeedSource::kRaw) {
      EXPECT_EQ(options->raw_format, c.raw) << c.name;
    }
    EXPECT_EQ(options->input, "-") << c.name << ": standard input unless --input says";
  }
}

// The limits themselves are accepted: 320x240, 3840x2160, and 1 and 60 frames per second. 322x2158
// lies one even step inside them. Rows that leave out a dimension take it from the default, so the
// last one is checked as 640x1080.
TEST(FeedOptionsTest, AcceptsTheBoundarySizesAndRates) {
  const std::vector<std::vector<const char*>> kCases = {
      {"--width", "320", "--height", "240"},
      {"--width", "3840", "--height", "2160"},
      {"--width", "322", "--height", "2158"},
      {"--fps", "1"},
      {"--fps", "60"},
      {"--format", "y4m", "--width", "640"},
  };
  for (const auto& arguments : kCases) {
    std::string error;
    // The message prints the first two arguments, so every row needs at least two.
    EXPECT_TRUE(Parse(arguments, &error)) << arguments[0] << " " << arguments[1] << ": " << error;
  }
}

TEST(FeedOptionsTest, RefusesWithAReason) {
  struct Case {
    std::vector<const char*> arguments;
    const char* reason;
  };
  // Rows giving one dimension rely on the default 1920x1080 for the other: --width 321 is reported
  // as 321x1080. Even values such as 318 and 3842 test the range alone, 321 and 719 the evenness
  // alone. A zero width is a well-formed number and fails as a size, whereas a zero rate or frame
  // count fails as a value.
  const Case kCases[] = {
      {{"--width", "321"}, "bad size 321x1080: width and height must be even and within"},
      {{"--height", "719"}, "bad size 1920x719"},
      {{"--width", "318"}, "bad size 318x1080"},
      {{"--width", "3842"}, "bad size 3842x1080"},
      {{"--height", "238"}, "bad size 1920x238"},
      {{"--height", "2162"}, "bad size 1920x2162"},
      {{"--width", "0", "--height", "0"}, "bad size 0x0"},
      {{"--format", "nv12", "--width", "3841"}, "bad size 3841x1080"},
      {{"--format", "y4m", "--width", "1"}, "bad size 1x1080"},
      {{"--width", "wide"}, "bad value 'wide' for --width"},
      {{"--width", "-640"}, "bad value '-640' for --width"},
      {{"--width", "640px"}, "bad value '640px' for --width"},
      {{"--fps", "0"}, "bad value '0' for --fps: frames per second must be 1 to 60"},
      {{"--fps", "61"}, "bad value '61' for --fps"},
      {{"--fps", "29.97"}, "bad value '29.97' for --fps"},
      {{"--frames", "many"}, "bad value 'many' for --frames: a whole number above 0"},
      {{"--frames", "-1"}, "bad value '-1' for --frames: a whole number above 0"},
      {{"--frames", "0"}, "bad value '0' for --frames: a whole number above 0"},
      {{"--format", "mjpeg"}, "unknown format 'mjpeg': one of rgb24"},
      {{"--format", "rgb"}, "unknown format 'rgb'"},
      {{"--format", "NV12"}, "unknown format 'NV12'"},
      {{"--format", ""}, "unknown format ''"},
      {{"--input", "clip.raw"}, "--input needs --format"},
      {{"--input", ""}, "bad value '' for --input"},
      {{"--width"}, "--width needs a value"},
      {{"--fast", "--frames"}, "--frames needs a value"},
      {{"--name", "Cam"}, "--name names the camera zarn-feed publishes with --publish"},
      {{"--publish", "--name", ""}, "bad value '' for --name"},
      {{"--publish", "--name"}, "--name needs a value"},
      {{"--speed", "2"}, "unknown option '--speed'"},
      {{"320"}, "unknown option '320'"},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(Parse(c.arguments, &error)) << c.reason;
    // Only a part of the message has to match, so a row may quote just its beginning.
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << "wanted: " << c.reason << "\ngot: " << error;
  }
}

TEST(FeedOptionsTest, HelpWinsOverEverythingElse) {
  std::string error;
  const auto options = Parse({"--width", "321", "--help"}, &error);
  // The size is checked after the loop, so --help is seen first.
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->help);
  EXPECT_NE(std::string(kFeedUsage).find("--format"), std::string::npos);
}

// The unknown option after --version would be refused on its own, so success here shows that
// parsing stops at --version. The order of the two arguments is what the test depends on.
TEST(FeedOptionsTest, VersionIsAnAnswerOfItsOwn) {
  std::string error;
  const auto options = Parse({"--version", "--bogus"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->version);
  EXPECT_FALSE(options->help);
}

}  // namespace
}  // namespace zarn::tools
