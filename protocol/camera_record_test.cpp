// The published-camera record: what is written reads back, and what is not a
// record is refused.
#include "protocol/camera_record.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Formats records and parses them back, then checks that text with missing, misordered or
// malformed lines is refused.
TEST(CameraRecordTest, ReadsBackWhatIsWritten) {
  const CameraRecord kRecords[] = {
      {"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}", 4242, "Tavlo Virtual Camera"},
      {"{A}", 1, "Desk \xe2\x80\x93 cam\nsecond line\nname third"},
      {"{B}", 2147483647, ""},
  };
  for (const CameraRecord& record : kRecords) {
    EXPECT_EQ(ParseCameraRecord(FormatCameraRecord(record)), record) << record.name;
  }
  // Pins the exact text, since a round trip would still pass if writer and reader changed
  // together.
  EXPECT_EQ(FormatCameraRecord({"{A}", 7, "Cam"}), "source {A}\npid 7\nname Cam");
}

TEST(CameraRecordTest, RefusesWhatIsNoRecord) {
  // In 7x the number parse stops at the x, short of the field's end, and 99999999999 is out of
  // range for an int, so both pids are refused.
  constexpr const char* kTexts[] = {
      "",
      "source {A}",
      "source {A}\npid 7",
      "source {A}\npid 7\n",
      "pid 7\nsource {A}\nname Cam",
      "source {A}\npid seven\nname Cam",
      "source {A}\npid 7x\nname Cam",
      "source {A}\npid \nname Cam",
      "source {A}\npid 99999999999\nname Cam",
      "Source {A}\npid 7\nname Cam",
  };
  for (const char* text : kTexts) {
    EXPECT_FALSE(ParseCameraRecord(text)) << text;
  }
}

}  // namespace
}  // namespace zarn
