#include "gstreamer/camera_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::gstreamer {
namespace {

TEST(ChooseCameraNodeTest, TakesTheOldestNodeOfTheNamedCamera) {
  // As PipeWire may list them: not in the order they came.
  const std::vector<CameraNode> nodes = {
      {"zarn-camera-b", "Studio", 40}, {"zarn-camera-a", "Desk", 12}, {"zarn-camera-c", "Desk", 7}};
  struct Case {
    const char* camera;
    const char* chosen;  // null: none
  };
  constexpr Case kCases[] = {
      {"", "zarn-camera-c"},               // unset: the oldest of all
      {"Studio", "zarn-camera-b"},         // by the name apps list
      {"Desk", "zarn-camera-c"},           // two of that name: the oldest
      {"zarn-camera-a", "zarn-camera-a"},  // by node name
      {"desk", nullptr},                   // names are exact
      {"Elsewhere", nullptr},
  };
  for (const Case& c : kCases) {
    const CameraNode* chosen = ChooseCameraNode(nodes, c.camera);
    if (c.chosen == nullptr) {
      EXPECT_EQ(chosen, nullptr) << c.camera;
    } else {
      ASSERT_NE(chosen, nullptr) << c.camera;
      EXPECT_EQ(chosen->name, c.chosen) << c.camera;
    }
  }
  EXPECT_EQ(ChooseCameraNode({}, ""), nullptr);
}

}  // namespace
}  // namespace zarn::gstreamer
