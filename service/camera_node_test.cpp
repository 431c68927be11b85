#include "service/camera_node.h"

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

// The node name is what consumers target (pipewiresrc target-object=...): it
// must not change with the case of the id or across runs.
TEST(CameraNodeTest, NodeNameIsTheSourceIdInLowerCaseWithoutBraces) {
  EXPECT_EQ(NodeName(L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}"),
            "zarn-camera-7d3a51c2-4b8e-4f19-a6c0-2e95b1d0f4a7");
  EXPECT_EQ(NodeName(L"{7d3a51c2-4b8e-4f19-a6c0-2e95b1d0f4a7}"),
            NodeName(L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}"));
}

}  // namespace
}  // namespace zarn::service
