// A camera test's own world under one temporary folder: a private runtime
// folder, where cameras are published and the frame channel lives, and the
// registry's user and machine hives. This process and the children it starts
// use them while the world lives.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "client/camera_client.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::testing {

class CameraWorld {
 public:
  CameraWorld() {
    if (path().empty()) return;
    // Private, as a real runtime folder is: any other is passed over.
    std::filesystem::create_directory(runtime_folder());
    std::filesystem::permissions(runtime_folder(), std::filesystem::perms::owner_all);
  }

  // Empty when the temporary folder could not be made.
  const std::string& path() const { return folder_.path(); }
  std::string runtime_folder() const { return folder_.path() + "/runtime"; }

 private:
  TemporaryFolder folder_;
  const ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", folder_.path() + "/runtime"};
  const ScopedEnvironment user_root_variable_{"ZARN_REGISTRY_USER_ROOT", folder_.path() + "/user"};
  const ScopedEnvironment machine_root_variable_{"ZARN_REGISTRY_MACHINE_ROOT",
                                                 folder_.path() + "/machine"};
};

// A test in its own camera world with a camera client: before each test,
// `regsvr` registers the camera `library` in the world's user hive.
class CameraWorldTest : public ::testing::Test {
 protected:
  CameraWorldTest(std::string regsvr, std::string library)
      : regsvr_(std::move(regsvr)), library_(std::move(library)) {}

  void SetUp() override {
    ASSERT_FALSE(world_.path().empty());
    ChildProcess regsvr(regsvr_, {library_});
    ASSERT_EQ(regsvr.Wait(), 0) << regsvr.error();
  }
  void TearDown() override { client_.Close(); }

  const std::string regsvr_;
  const std::string library_;
  // Children inherit it: producers publish, and the client looks, here.
  CameraWorld world_;
  client::CameraClient client_;
};

}  // namespace zarn::testing
