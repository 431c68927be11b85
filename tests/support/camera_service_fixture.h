// A test of the camera service in the private PipeWire session the
// pipewire-session fixture runs: its own runtime folder and registry hives,
// the session's PipeWire and bus, the service started as a process and its
// log shown when the test fails. It waits on PipeWire's state (pw-dump), never
// on the service's log. The test defines ZARN_REGSVR_PATH,
// ZARN_CAMERA_LIBRARY_PATH, ZARN_SERVICE_PATH, ZARN_HOST_PATH,
// ZARN_FEED_PATH and ZARN_PIPEWIRE_SESSION_DIR.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/video_mode.h"
#include "tests/support/child_process.h"
#include "tests/support/feed_into_host.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/service_node_dump.h"
#include "tests/support/temporary_folder.h"

namespace zarn::testing {

// Whether `condition` holds within `limit`, asked every 50 ms.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class CameraServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_TRUE(std::filesystem::exists(kSession + "/pipewire-0"))
        << "no PipeWire session at " << kSession
        << ": the pipewire-session-start test failed; its output says why";
    std::filesystem::create_directory(Path("runtime"));
    std::filesystem::permissions(Path("runtime"), std::filesystem::perms::owner_all);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  static void Register() {
    ChildProcess regsvr(ZARN_REGSVR_PATH, {ZARN_CAMERA_LIBRARY_PATH});
    ASSERT_EQ(regsvr.Wait(), 0) << regsvr.error();
  }

  // A failed test shows what the service said, read to its end.
  void TearDown() override {
    if (service_ && HasFailure()) {
      service_->Kill(SIGTERM);
      service_->Wait();
      std::fprintf(stderr, "The service's log:\n%s\n", service_->error().c_str());
    }
    service_.reset();
  }

  // Starts the service and waits until it is connected to the session.
  void StartService() {
    service_ = std::make_unique<ChildProcess>(ZARN_SERVICE_PATH, std::vector<std::string>{});
    ASSERT_TRUE(WaitUntil([&] { return PipeWireClientOf(service_->pid()); }, kServiceWait))
        << service_->error();
  }

  // Waits for the service to offer the camera in `mode`.
  void WaitForOffer(const VideoMode& mode) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto node = DumpNode(kServiceNodeName);
          return node && node->offered == mode;
        },
        kServiceWait))
        << service_->error();
  }

  // Registers the camera library, publishes the camera from zarn-feed |
  // zarn-camera-host at `width` x `height` and 30 fps, starts the service and
  // waits until it offers the camera.
  void OfferCamera(std::uint32_t width, std::uint32_t height, std::unique_ptr<FeedIntoHost>* host) {
    Register();
    *host = std::make_unique<FeedIntoHost>(width, height, 30);
    ASSERT_TRUE((*host)->started());
    StartService();
    WaitForOffer({width, height, 30});
  }

  // How long the service may take to connect and to offer the camera.
  static constexpr std::chrono::seconds kServiceWait{10};

  inline static const std::string kSession = ZARN_PIPEWIRE_SESSION_DIR;
  TemporaryFolder folder_;
  // Children inherit these: the host publishes, and the service looks, in
  // our own runtime folder; PipeWire clients find the fixture's session.
  const ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", Path("runtime")};
  const ScopedEnvironment pipewire_variable_{"PIPEWIRE_RUNTIME_DIR", kSession};
  const ScopedEnvironment bus_variable_{"DBUS_SESSION_BUS_ADDRESS",
                                        "unix:path=" + kSession + "/bus"};
  const ScopedEnvironment user_root_variable_{"ZARN_REGISTRY_USER_ROOT", Path("user")};
  const ScopedEnvironment machine_root_variable_{"ZARN_REGISTRY_MACHINE_ROOT", Path("machine")};
  std::unique_ptr<ChildProcess> service_;
};

}  // namespace zarn::testing
