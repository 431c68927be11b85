// The camera in real Linux applications: zarn-feed's test card through
// zarn-camera-host and zarn-camera-service into a private PipeWire session
// (the pipewire-session fixture), read back by GStreamer's pipewiresrc, by
// ffmpeg through pw-v4l2, and shown by headless Chromium and Firefox. Frames
// must arrive byte-exact, in order, none twice; the service must follow a
// host that restarts in another mode without freezing the consumers that
// watch, serve two consumers at once, drop the node of a killed host, come
// back after being killed itself, leave out a camera whose library is not
// registered, stream on after consumers are killed, run once per session,
// pass over what is planted among the camera records, and show names
// harmlessly. Every consumer runs under `timeout`, or is killed by the test
// itself. The tests wait on PipeWire's state (pw-dump), on what consumers
// receive and on the published records, never on the service's log; two read
// the log as the behaviour they test (a camera not offered is said once, and
// names are said written out).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "camera/nv12_scaler.h"
#include "channel/channel.h"
#include "platform/child_process.h"
#include "platform/linux/shared_memory_name.h"
#include "platform/published_cameras.h"
#include "platform/wide_text.h"
#include "protocol/channel_layout.h"
#include "protocol/colour_encoding.h"
#include "protocol/video_mode.h"
#include "tests/support/camera_service_fixture.h"
#include "tests/support/card_frames.h"
#include "tests/support/child_process.h"
#include "tests/support/sequence_consumer.h"
#include "tests/support/service_node_dump.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace zarn {
namespace {

using testing::CardNumber;
using testing::ChildProcess;
using testing::DumpNode;
using testing::FeedIntoHost;
using testing::FrameFiles;
using testing::InOrder;
using testing::IsBlack;
using testing::Missed;
using testing::ReadFile;
using testing::SequenceConsumer;
using testing::WaitUntil;
using namespace std::chrono_literals;

constexpr auto& kNodeName = testing::kServiceNodeName;
constexpr auto& kCameraName = testing::kServiceCameraName;
constexpr char kCameraPageName[] = "Service%20Test%20Camera";

// The camera page (tests/browser/camera_page.html) opening our camera.
std::string CameraPage(const std::string& options = "") {
  return std::string("file://") + ZARN_CAMERA_PAGE + "?camera=" + kCameraPageName + options;
}

// A fresh Firefox profile in `folder` for a headless run: PipeWire cameras,
// no permission prompt, real devices, the page's lines on standard output
// and its window closable by the page; none of the first-run pages,
// telemetry or updates.
void WriteFirefoxProfile(const std::string& folder) {
  std::filesystem::create_directory(folder);
  std::ofstream prefs(folder + "/user.js");
  constexpr const char* kPrefs[] = {
      R"("media.webrtc.camera.allow-pipewire", true)",
      R"("media.navigator.permission.disabled", true)",
      R"("media.navigator.streams.fake", false)",
      R"("browser.dom.window.dump.enabled", true)",
      R"("dom.allow_scripts_to_close_windows", true)",
      R"("browser.shell.checkDefaultBrowser", false)",
      R"("browser.aboutwelcome.enabled", false)",
      R"("browser.startup.homepage_override.mstone", "ignore")",
      R"("datareporting.policy.dataSubmissionEnabled", false)",
      R"("toolkit.telemetry.reportingpolicy.firstRun", false)",
      R"("app.update.disabledForTesting", true)",
  };
  for (const char* pref : kPrefs) {
    prefs << "user_pref(" << pref << ");\n";
  }
}

// Waits until the published cameras no longer list ours.
void WaitForTheRecordToGo() {
  const auto published = [] {
    const auto cameras = platform::ListPublishedCameras();
    return std::any_of(cameras.begin(), cameras.end(), [](const platform::PublishedCamera& camera) {
      return camera.friendly_name == platform::Utf8ToWide(kCameraName);
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (published()) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "the record stays";
    std::this_thread::sleep_for(20ms);
  }
}

// Whether the process `pid` has the camera library loaded: the camera service
// loads it to open the camera for its consumers and unloads it once they go.
bool CameraLibraryLoadedIn(int pid) {
  const std::string library = std::filesystem::canonical(ZARN_CAMERA_LIBRARY_PATH).string();
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(library)) return true;
  }
  return false;
}

class CameraServiceTest : public testing::CameraServiceFixture {
 protected:
  // Whether PipeWire lists our node, asked with pw-cli.
  static bool NodeListed() {
    ChildProcess cli("/usr/bin/timeout", {"5", "pw-cli", "ls", "Node"}, {}, true);
    EXPECT_EQ(cli.Wait(), 0) << cli.error();
    return cli.output().find(kNodeName) != std::string::npos;
  }

  static bool WaitForNodeListed(bool listed, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (NodeListed() != listed) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // gst-launch-1.0 reading `frames` buffers from our node into one file per
  // frame under `folder`; started, not waited for.
  std::unique_ptr<ChildProcess> StartGStreamer(const std::string& folder, int frames) {
    std::filesystem::create_directories(folder);
    return std::make_unique<ChildProcess>(
        "/usr/bin/timeout",
        std::vector<std::string>{"-k", "2", "20", "gst-launch-1.0", "-q", "pipewiresrc",
                                 std::string("target-object=") + kNodeName,
                                 "num-buffers=" + std::to_string(frames), "!",
                                 "video/x-raw,format=NV12", "!", "multifilesink",
                                 "location=" + folder + "/frame-%05d.nv12"},
        std::vector<std::string>{}, true);
  }

  // Headless Chromium showing tests/browser/camera_page.html for our camera,
  // `options` added to its address, in a fresh profile for each `attempt`;
  // started, not waited for. The page reports on the console, Chromium's
  // standard error.
  std::unique_ptr<ChildProcess> StartChromium(const std::string& options, int attempt) {
    return std::make_unique<ChildProcess>(
        "/usr/bin/timeout",
        std::vector<std::string>{
            "-k", "2", "90", "chromium", "--headless=new", "--no-sandbox", "--no-first-run",
            "--use-fake-ui-for-media-stream", "--enable-features=WebRtcPipeWireCamera",
            "--enable-logging=stderr", "--v=0",
            "--user-data-dir=" + Path("chromium-" + std::to_string(attempt)), CameraPage(options)});
  }

  // Whether Chromium's log says it gave up on the camera for reasons of its
  // own, which a fresh try gets past.
  static bool ChromiumGaveUp(const std::string& log) {
    return log.find("Detected crash of video capture service") != std::string::npos ||
           log.find("Could not start video source") != std::string::npos ||
           log.find("Timeout starting video source") != std::string::npos;
  }

  // Headless Chromium watching the camera page with `options` until it has
  // shown a stamp; tried afresh only when Chromium gave up for reasons of its
  // own.
  void StartWatchingChromium(const std::string& options, std::unique_ptr<ChildProcess>* chromium) {
    for (int attempt = 1; attempt <= 3 && !*chromium; ++attempt) {
      *chromium = StartChromium(options, attempt);
      if ((*chromium)->WaitForError("zarn: stamp ", 60s)) break;
      (*chromium)->Kill(SIGTERM);
      (*chromium)->Wait();
      ASSERT_TRUE(ChromiumGaveUp((*chromium)->error()))
          << (*chromium)->error() << service_->error();
      chromium->reset();
    }
    ASSERT_TRUE(*chromium) << "Chromium never showed the camera";
  }

  // A display pipeline, pipewiresrc ! videoconvert, keeping every frame it
  // shows in `folder` until SIGINT ends its stream; started, not waited for.
  std::unique_ptr<ChildProcess> StartDisplayPipeline(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return std::make_unique<ChildProcess>(
        "/usr/bin/timeout",
        std::vector<std::string>{"-k", "2", "60", "gst-launch-1.0", "-q", "-e", "pipewiresrc",
                                 std::string("target-object=") + kNodeName, "!", "videoconvert",
                                 "!", "video/x-raw,format=NV12", "!", "multifilesink",
                                 "location=" + folder + "/frame-%05d.nv12"},
        std::vector<std::string>{}, true);
  }

  // gst-launch-1.0 itself, not under timeout, so that a signal sent to it
  // is the consumer's own death; it keeps the newest two frames in `folder`.
  std::unique_ptr<ChildProcess> StartConsumerToKill(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return std::make_unique<ChildProcess>(
        "/usr/bin/gst-launch-1.0",
        std::vector<std::string>{"-q", "pipewiresrc", std::string("target-object=") + kNodeName,
                                 "!", "video/x-raw,format=NV12", "!", "multifilesink",
                                 "max-files=2", "location=" + folder + "/frame-%05d.nv12"},
        std::vector<std::string>{}, true);
  }

  // The number of the newest frame a consumer wrote to `folder`; -1 for none.
  static int NewestFrame(const std::string& folder) {
    int newest = -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().stem().string();  // frame-NNNNN
      newest = std::max(newest, std::atoi(name.substr(name.find('-') + 1).c_str()));
    }
    return newest;
  }

  // Whether a frame newer than `after` reaches `folder` within `limit`.
  static bool WaitForFrameAfter(const std::string& folder, int after, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (NewestFrame(folder) <= after) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // How many nodes named `text` PipeWire lists, asked with pw-cli.
  static std::size_t NodesListed(const std::string& text) {
    ChildProcess cli("/usr/bin/timeout", {"5", "pw-cli", "ls", "Node"}, {}, true);
    EXPECT_EQ(cli.Wait(), 0) << cli.error();
    std::size_t count = 0;
    for (auto at = cli.output().find(text); at != std::string::npos;
         at = cli.output().find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  // Whether PipeWire says our node runs (a consumer streams from it), asked
  // with pw-dump.
  static bool NodeRunning() {
    const auto node = DumpNode(kNodeName);
    return node && node->state == "running";
  }

  // NodesListed once PipeWire lists any: its registry shows a node a moment
  // after the service made it. Zero when none comes within `limit`.
  static std::size_t NodesListedWhenThere(const std::string& text,
                                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t count = NodesListed(text);
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      count = NodesListed(text);
    }
    return count;
  }

  // Checks the frames in `folder`: each of `width` x `height`, each the test
  // card byte for byte, numbers rising, none twice. Returns the numbers.
  static std::vector<std::uint32_t> CheckCardFrames(const std::string& folder, std::uint32_t width,
                                                    std::uint32_t height) {
    std::vector<std::uint32_t> numbers;
    for (const auto& file : FrameFiles(folder)) {
      const auto number = CardNumber(ReadFile(file), width, height, file.filename().string());
      EXPECT_TRUE(number) << file.filename() << " is black while the host feeds";
      if (!number) continue;
      if (!numbers.empty()) {
        EXPECT_GT(*number, numbers.back()) << file.filename();
      }
      numbers.push_back(*number);
    }
    return numbers;
  }

  // Publishes the camera from zarn-feed | zarn-camera-host in `mode`, starts
  // the service and returns once PipeWire lists the camera's node.
  void OfferListedCamera(const VideoMode& mode, std::unique_ptr<FeedIntoHost>* host) {
    Register();
    *host = std::make_unique<FeedIntoHost>(mode.width, mode.height, mode.fps);
    ASSERT_TRUE((*host)->started());
    service_ = std::make_unique<ChildProcess>(ZARN_SERVICE_PATH, std::vector<std::string>{});
    ASSERT_TRUE(WaitForNodeListed(true, 20s)) << service_->error();
  }

  // The id PipeWire gives our node, asked with pw-cli; 0 when it lists none.
  static unsigned long NodeId() {
    ChildProcess cli("/usr/bin/timeout", {"5", "pw-cli", "ls", "Node"}, {}, true);
    EXPECT_EQ(cli.Wait(), 0) << cli.error();
    const std::string& nodes = cli.output();
    const auto name = nodes.find(std::string("node.name = \"") + kNodeName + "\"");
    // Each object's listing starts "\tid N, type ...".
    const auto id = name == std::string::npos ? name : nodes.rfind("\tid ", name);
    return id == std::string::npos ? 0 : std::stoul(nodes.substr(id + 4));
  }

  // A display pipeline whose sink syncs to the pipeline's clock, as video
  // sinks do, and drops what comes more than a frame late (qos): it keeps the
  // newest 300 frames it renders in `folder`, and writes gst-launch's -v
  // output, the time of every buffer among it, to `folder`.log; started, not
  // waited for. gst-launch writes that output from the streaming thread, so
  // it goes to a file, which never makes it wait.
  std::unique_ptr<ChildProcess> StartSyncedDisplayPipeline(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string pipeline =
        std::string("exec gst-launch-1.0 -v -e pipewiresrc target-object=") + kNodeName +
        " ! videoconvert ! video/x-raw,format=NV12 ! identity silent=false ! multifilesink"
        " sync=true qos=true max-lateness=" +
        std::to_string(std::chrono::nanoseconds(1s).count() / 30) +
        " max-files=300 location=" + folder + "/frame-%05d.nv12 >" + folder + ".log";
    return std::make_unique<ChildProcess>(
        "/usr/bin/timeout", std::vector<std::string>{"-k", "2", "180", "/bin/sh", "-c", pipeline},
        std::vector<std::string>{}, true);
  }

  // Headless Firefox watching the camera page with `options` until it has
  // shown a stamp; tried afresh only when Firefox's capture code aborted (see
  // the test of Firefox below). The portal must count our camera first.
  void StartWatchingFirefox(const std::string& options, std::unique_ptr<ChildProcess>* firefox) {
    ASSERT_NO_FATAL_FAILURE(ExpectThePortalCountsACamera());
    for (int attempt = 1; attempt <= 3 && !*firefox; ++attempt) {
      const std::string profile = Path("firefox-" + std::to_string(attempt));
      WriteFirefoxProfile(profile);
      *firefox = std::make_unique<ChildProcess>(
          "/usr/bin/timeout",
          std::vector<std::string>{"-k", "2", "180", "firefox-esr", "--headless", "--profile",
                                   profile, "--no-remote", CameraPage(options)},
          std::vector<std::string>{"MOZ_CRASHREPORTER_DISABLE=1"}, true);
      if (WaitForOutput(**firefox, "zarn: stamp ", 60s)) break;
      (*firefox)->Kill(SIGTERM);
      (*firefox)->Wait();
      const std::string log = (*firefox)->output() + (*firefox)->error();
      ASSERT_TRUE(log.find("Fatal error in: ") != std::string::npos &&
                  log.find("video_capture_pipewire.cc") != std::string::npos)
          << log << service_->error();
      firefox->reset();
    }
    ASSERT_TRUE(*firefox) << "Firefox never showed the camera";
  }

  // Whether `child` writes `text` to its standard output within `limit`.
  static bool WaitForOutput(ChildProcess& child, const std::string& text,
                            std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child.output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !child.ReadSome(50ms)) {
        return child.output().find(text) != std::string::npos;
      }
    }
    return true;
  }

  // The desktop camera portal says a camera is present. Firefox asks it first,
  // and xdg-desktop-portal 1.16 counts only the cameras PipeWire listed when
  // the portal started: this question starts it once our node is listed (a
  // portal that already runs keeps what it counted).
  static void ExpectThePortalCountsACamera() {
    ChildProcess portal(
        "/usr/bin/timeout",
        {"20", "gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
         "--object-path", "/org/freedesktop/portal/desktop", "--method",
         "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.Camera", "IsCameraPresent"},
        {}, true);
    ASSERT_EQ(portal.Wait(), 0) << portal.error();
    ASSERT_EQ(portal.output(), "(<true>,)\n")
        << "the camera portal says no camera is present: it started before any was offered";
  }
};

TEST_F(CameraServiceTest, GStreamerReceivesTheTestCardByteExactInOrder) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  EXPECT_TRUE(WaitForNodeListed(true, 2s));

  const auto consumer = StartGStreamer(Path("gst"), 15);
  ASSERT_EQ(consumer->Wait(), 0) << consumer->error();
  EXPECT_EQ(CheckCardFrames(Path("gst"), 320, 240).size(), 15u);
  // The last consumer left: the camera is let go, its library unloaded.
  EXPECT_TRUE(
      WaitUntil([&] { return !NodeRunning() && !CameraLibraryLoadedIn(service_->pid()); }, 10s))
      << service_->error();
}

TEST_F(CameraServiceTest, TwoConsumersAtOnceBothReceiveTheStream) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));

  const auto first = StartGStreamer(Path("first"), 20);
  const auto second = StartGStreamer(Path("second"), 20);
  ASSERT_EQ(first->Wait(), 0) << first->error();
  ASSERT_EQ(second->Wait(), 0) << second->error();
  const auto first_numbers = CheckCardFrames(Path("first"), 320, 240);
  const auto second_numbers = CheckCardFrames(Path("second"), 320, 240);
  EXPECT_EQ(first_numbers.size(), 20u);
  EXPECT_EQ(second_numbers.size(), 20u);
  // One stream fanned out: the two saw frames in common.
  std::vector<std::uint32_t> common;
  std::set_intersection(first_numbers.begin(), first_numbers.end(), second_numbers.begin(),
                        second_numbers.end(), std::back_inserter(common));
  EXPECT_FALSE(common.empty());
}

TEST_F(CameraServiceTest, FfmpegReadsTheCameraThroughPwV4l2) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));

  const std::string output = Path("ffmpeg.nv12");
  ChildProcess ffmpeg(
      "/usr/bin/timeout",
      {"-k", "2", "20", "pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin", "-f", "v4l2", "-i",
       "/dev/video0", "-frames:v", "10",
       // Frames as they came: no duplicates to fill late ones' time.
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "nv12", "-y", output});
  ASSERT_EQ(ffmpeg.Wait(), 0) << ffmpeg.error();
  EXPECT_NE(ffmpeg.error().find("nv12"), std::string::npos) << ffmpeg.error();
  EXPECT_NE(ffmpeg.error().find("320x240"), std::string::npos) << ffmpeg.error();

  const std::vector<std::uint8_t> clip = ReadFile(output);
  constexpr std::size_t kFrameBytes = Nv12FrameSize(320, 240);
  ASSERT_EQ(clip.size(), 10 * kFrameBytes) << ffmpeg.error();
  std::optional<std::uint32_t> previous;
  for (std::size_t i = 0; i < 10; ++i) {
    const std::vector<std::uint8_t> frame(
        clip.begin() + static_cast<std::ptrdiff_t>(i * kFrameBytes),
        clip.begin() + static_cast<std::ptrdiff_t>((i + 1) * kFrameBytes));
    const auto number = CardNumber(frame, 320, 240, "ffmpeg frame " + std::to_string(i));
    ASSERT_TRUE(number) << "ffmpeg frame " << i << " is black";
    if (previous) {
      EXPECT_GT(*number, *previous) << "ffmpeg frame " << i;
    }
    previous = number;
  }
}

// What a consumer that negotiated 640x480 received while the camera was in
// 320x240: the test card frame whose stamp survives scaling, scaled exactly
// as the service scales it. Black passes as nothing; any other picture fails.
std::optional<std::uint32_t> ScaledCardNumber(const std::vector<std::uint8_t>& frame,
                                              const std::string& what) {
  if (frame.size() != Nv12FrameSize(640, 480)) {
    ADD_FAILURE() << what << " has " << frame.size() << " bytes";
    return std::nullopt;
  }
  if (IsBlack(frame, 640 * 480)) return std::nullopt;
  Nv12Scaler scaler;
  std::vector<std::uint8_t> small(Nv12FrameSize(320, 240));
  EXPECT_TRUE(scaler.Scale(frame.data(), 640, 480, small.data(), 320, 240));
  const auto stamp = tools::DecodeFrameStamp(small.data(), 320, 240);
  EXPECT_TRUE(stamp) << what << ": neither a test card frame nor black";
  if (!stamp) return std::nullopt;
  tools::DrawTestCard(*stamp, small.data(), 320, 240);
  std::vector<std::uint8_t> expected(frame.size());
  EXPECT_TRUE(scaler.Scale(small.data(), 320, 240, expected.data(), 640, 480));
  EXPECT_TRUE(frame == expected) << what << ": scaled frame " << *stamp << " arrived altered";
  return stamp;
}

// The stamps headless Chromium reported watching the camera page: those read
// at their own size, then those of a picture scaled to twice its size. Each
// series must rise, never repeating a frame; and no picture of the first
// kind may follow one of the second.
void CheckChromiumStamps(const std::string& log, std::vector<std::uint32_t>* own,
                         std::vector<std::uint32_t>* scaled) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("zarn: stamp ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + std::strlen("zarn: stamp ")));
    std::uint32_t side = 0, number = 0;
    if (!(fields >> side >> number)) continue;  // "none": not a picture of the card
    std::vector<std::uint32_t>* series = side == 16 ? scaled : own;
    if (side == 8) {
      EXPECT_TRUE(scaled->empty()) << "frame " << number << " after scaled ones";
    }
    if (!series->empty()) {
      EXPECT_GT(number, series->back()) << "Chromium showed frame " << number << " again";
    }
    series->push_back(number);
  }
}

// Display pipelines (GStreamer's videoconvert, two at once) and headless
// Chromium watching while the host restarts in a smaller mode: each keeps the
// size it negotiated and goes on receiving new frames, the new mode's scaled
// into it, none twice, none of another size than its caps. A consumer that
// comes after them gets the new mode as it is.
TEST_F(CameraServiceTest, AModeChangeWhileStreamingKeepsEveryConsumersPictureLive) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));
  const std::vector<std::string> folders{Path("display-1"), Path("display-2")};
  std::vector<std::unique_ptr<ChildProcess>> consumers;
  for (const auto& folder : folders) consumers.push_back(StartDisplayPipeline(folder));
  for (const auto& folder : folders) ASSERT_TRUE(WaitForFrameAfter(folder, 5, 20s)) << folder;
  // Chromium watches until it has shown 20 frames of the new mode.
  std::unique_ptr<ChildProcess> chromium;
  ASSERT_NO_FATAL_FAILURE(StartWatchingChromium("&watch=20", &chromium));

  host.reset();  // the feed ends, the host withdraws its camera
  host = std::make_unique<FeedIntoHost>(320, 240, 30);
  ASSERT_TRUE(host->started());
  const Channel channel = Channel::OpenExisting();
  const auto restarted = [&] {
    const auto state = channel.ReadState();
    return state && state->mode == VideoMode{320, 240, 30} && state->producer_active;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!restarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(restarted()) << "the host never published in its new mode";
  // Some 20 frames of the new mode reach each consumer.
  for (const auto& folder : folders) {
    EXPECT_TRUE(WaitForFrameAfter(folder, NewestFrame(folder) + 20, 20s)) << folder;
  }
  for (const auto& consumer : consumers) {
    consumer->Kill(SIGINT);  // end of stream, then gst-launch exits as interrupted
    const int status = consumer->Wait();
    EXPECT_TRUE(status == 0 || status == 128 + SIGINT) << status << consumer->error();
    EXPECT_EQ(consumer->error().find("invalid video buffer"), std::string::npos)
        << consumer->error();
  }

  for (const auto& folder : folders) {
    std::vector<std::uint32_t> before, after;
    for (const auto& file : FrameFiles(folder)) {
      const auto frame = ReadFile(file);
      const std::string what = folder + "/" + file.filename().string();
      // A frame of the first mode is byte-exact; after the first of the new
      // mode's, every picture is scaled.
      const auto stamp =
          after.empty() ? tools::DecodeFrameStamp(frame.data(), 640, 480) : std::nullopt;
      if (stamp) {
        CardNumber(frame, 640, 480, what);
        if (!before.empty()) {
          EXPECT_GT(*stamp, before.back()) << what;
        }
        before.push_back(*stamp);
      } else if (const auto scaled = ScaledCardNumber(frame, what)) {
        if (!after.empty()) {
          EXPECT_GT(*scaled, after.back()) << what;
        }
        after.push_back(*scaled);
      }
    }
    EXPECT_FALSE(before.empty()) << folder;
    EXPECT_GE(after.size(), 10u) << folder << ": the new mode's frames stopped coming";
  }

  const bool watched = chromium->WaitForError("zarn: done", 60s);
  chromium->Kill(SIGTERM);
  chromium->Wait();
  ASSERT_TRUE(watched) << chromium->error();
  std::vector<std::uint32_t> own, scaled;
  CheckChromiumStamps(chromium->error(), &own, &scaled);
  EXPECT_FALSE(own.empty()) << chromium->error();
  EXPECT_GE(scaled.size(), 20u) << chromium->error();

  const auto late = StartGStreamer(Path("late"), 5);
  ASSERT_EQ(late->Wait(), 0) << late->error();
  EXPECT_EQ(CheckCardFrames(Path("late"), 320, 240).size(), 5u);
}

// What the camera page reported in a browser's output, `elapsed` after the
// feed started: our camera listed by name, and a canvas showing a frame the
// host published, its stamp a frame number the feed had reached.
void ExpectThePageShowedTheCamera(const std::string& log,
                                  std::chrono::steady_clock::duration elapsed) {
  EXPECT_NE(log.find("zarn: cameras [\"" + std::string(kCameraName) + "\"]"), std::string::npos)
      << log;
  constexpr char kFrame[] = "zarn: frame 640x480 stamp ";
  const auto frame = log.find(kFrame);
  ASSERT_NE(frame, std::string::npos) << log;
  const unsigned long stamp = std::stoul(log.substr(frame + std::strlen(kFrame)));
  const auto published =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 30 / 1000;
  EXPECT_LE(stamp, static_cast<unsigned long>(published) + 1) << log;
}

// Chromium reaches cameras through the desktop camera portal, which the
// session fixture prepares for a browser without a display.
TEST_F(CameraServiceTest, HeadlessChromiumListsTheCameraByNameAndShowsItsFrames) {
  const auto fed_since = std::chrono::steady_clock::now();
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));

  // Chromium's own capture service sometimes crashes on a race in its PipeWire
  // code, or gives up on a camera slow to start on a busy machine: only then
  // is it asked again, in a fresh profile.
  std::string log;
  bool finished = false;
  auto elapsed = std::chrono::steady_clock::duration{};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto chromium = StartChromium("", attempt);
    finished = chromium->WaitForError("zarn: done", 40s) ||
               chromium->error().find("zarn: failed") != std::string::npos;
    elapsed = std::chrono::steady_clock::now() - fed_since;
    chromium->Kill(SIGTERM);
    chromium->Wait();
    log = chromium->error();
    if (!ChromiumGaveUp(log)) break;
  }
  service_->ReadSome(100ms);  // what the service said, for a failure's message
  ASSERT_TRUE(finished) << log << service_->error();
  ExpectThePageShowedTheCamera(log, elapsed);
}

// Firefox, allowed PipeWire cameras, reaches them through the same portal;
// without it Firefox has only V4L2 devices, of which the fixture has none.
// Firefox first asks the portal whether any camera is present, and
// xdg-desktop-portal 1.16 counts only the cameras PipeWire listed when the
// portal started: the test starts it, through that question, once our node
// is listed (a portal that already runs keeps what it counted).
TEST_F(CameraServiceTest, HeadlessFirefoxListsTheCameraByNameAndShowsItsFrames) {
  const auto fed_since = std::chrono::steady_clock::now();
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));
  ASSERT_TRUE(WaitForNodeListed(true, 5s));
  ASSERT_NO_FATAL_FAILURE(ExpectThePortalCountsACamera());

  // Firefox's own PipeWire capture code sometimes aborts on a race between
  // its threads (a failed check in video_capture_pipewire.cc): only then is
  // it asked again, in a fresh profile. The page closes its window when done,
  // and Firefox ends with it; what the page reported stands even when Firefox
  // then crashes on its way out, as it now and then does.
  int status = -1;
  std::string log;
  bool finished = false;
  for (int attempt = 1; attempt <= 3 && !finished; ++attempt) {
    const std::string profile = Path("firefox-" + std::to_string(attempt));
    WriteFirefoxProfile(profile);
    ChildProcess firefox("/usr/bin/timeout",
                         {"-k", "2", "60", "firefox-esr", "--headless", "--profile", profile,
                          "--no-remote", CameraPage("&close")},
                         {"MOZ_CRASHREPORTER_DISABLE=1"}, true);
    status = firefox.Wait();
    log = firefox.output() + firefox.error();
    finished = log.find("zarn: done") != std::string::npos;
    const bool firefox_aborted = status != 0 && log.find("Fatal error in: ") != std::string::npos &&
                                 log.find("video_capture_pipewire.cc") != std::string::npos;
    if (!firefox_aborted) break;
  }
  ASSERT_TRUE(finished) << "exit status " << status << "\n" << log << service_->error();
  ExpectThePageShowedTheCamera(log, std::chrono::steady_clock::now() - fed_since);
}

TEST_F(CameraServiceTest, AKilledHostsNodeGoes) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  ASSERT_TRUE(WaitForNodeListed(true, 2s));

  host->KillHost();
  ASSERT_NO_FATAL_FAILURE(WaitForTheRecordToGo());
  EXPECT_TRUE(WaitForNodeListed(false, 7s)) << service_->error();
}

// Another process of the user empties the channel while the camera streams.
// The host stops on it, but the service neither dies nor changes the format
// on the emptied block; once the consumer goes, so does the node, and the
// service lets go of the block, so the next host makes a new one, and offers
// that host's camera.
TEST_F(CameraServiceTest, AChannelEmptiedUnderTheStreamLeavesTheServiceServing) {
  const std::string block = platform::SharedMemoryPath(kChannelName);
  {
    std::unique_ptr<FeedIntoHost> host;
    ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
    ASSERT_TRUE(WaitForNodeListed(true, 2s));
    const auto consumer = StartGStreamer(Path("before"), 1000);
    ASSERT_TRUE(WaitForFrameAfter(Path("before"), -1, 20s)) << consumer->error();
    std::filesystem::resize_file(block, 0);
    // The host stops and its record goes; the node serves its consumer on.
    ASSERT_NO_FATAL_FAILURE(WaitForTheRecordToGo());
    ASSERT_TRUE(WaitForFrameAfter(Path("before"), NewestFrame(Path("before")) + 3, 5s))
        << service_->error();
    // timeout passes SIGTERM on to pipewiresrc, where SIGKILL would leave it
    // running.
    consumer->Kill(SIGTERM);
    consumer->Wait();
    ASSERT_TRUE(WaitForNodeListed(false, 5s)) << service_->error();
  }
  EXPECT_FALSE(service_->EndsWithin(500ms)) << service_->error();
  EXPECT_EQ(service_->error().find(": now "), std::string::npos) << service_->error();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::filesystem::exists(block) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(std::filesystem::exists(block)) << "the emptied block was left behind";

  FeedIntoHost host(320, 240, 30);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(WaitForNodeListed(true, 5s)) << service_->error();
  const auto consumer = StartGStreamer(Path("after"), 5);
  ASSERT_EQ(consumer->Wait(), 0) << consumer->error();
  EXPECT_EQ(CheckCardFrames(Path("after"), 320, 240).size(), 5u);
}

TEST_F(CameraServiceTest, AKilledServiceLeavesNoNodeAndARestartedOneOffersThePublishedCamera) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  ASSERT_TRUE(WaitForNodeListed(true, 2s));

  service_->Kill(SIGKILL);
  EXPECT_EQ(service_->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(WaitForNodeListed(false, 2s));

  StartService();
  WaitForOffer({320, 240, 30});
  const auto consumer = StartGStreamer(Path("gst"), 5);
  ASSERT_EQ(consumer->Wait(), 0) << consumer->error();
  EXPECT_EQ(CheckCardFrames(Path("gst"), 320, 240).size(), 5u);
}

TEST_F(CameraServiceTest, ACameraWhoseLibraryIsNotRegisteredIsLoggedOnceAndNotOffered) {
  FeedIntoHost host(320, 240, 30);
  ASSERT_TRUE(host.started());
  StartService();
  ASSERT_TRUE(service_->WaitForError("is not offered")) << service_->error();
  // More record events (a second host publishing and going) bring no second message.
  {
    FeedIntoHost other(320, 240, 30);
    std::this_thread::sleep_for(500ms);
  }
  std::this_thread::sleep_for(300ms);
  service_->Kill(SIGTERM);
  EXPECT_EQ(service_->Wait(), 0);
  const std::string& log = service_->error();
  EXPECT_NE(log.find("is not registered"), std::string::npos) << log;
  EXPECT_NE(log.find("0x80040154"), std::string::npos) << log;
  const auto first = log.find("\"" + std::string(kCameraName) + "\" is not offered");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("\"" + std::string(kCameraName) + "\" is not offered", first + 1),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("offering"), std::string::npos) << log;
  EXPECT_FALSE(NodeListed());
}

// A consumer killed while it starts or while it streams takes buffers with
// it that PipeWire never gives back: after a dozen, the next consumer, and
// one that streamed beside them all along, still receive frames.
TEST_F(CameraServiceTest, ConsumersKilledMidStartOrMidStreamLeaveTheNodeStreamingForTheNext) {
  struct Case {
    const char* label;
    bool another_streams;  // a consumer that stays streams all along
  };
  constexpr Case kCases[] = {{"alone", false}, {"beside-one-that-stays", true}};
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string folder = Path(c.label);
    std::unique_ptr<ChildProcess> stays;
    if (c.another_streams) {
      stays = StartConsumerToKill(folder + "/stays");
      ASSERT_TRUE(WaitForFrameAfter(folder + "/stays", -1, 20s)) << stays->error();
    }
    for (int i = 0; i < 12; ++i) {
      const std::string killed = folder + "/killed-" + std::to_string(i);
      const auto consumer = StartConsumerToKill(killed);
      // Every other one dies while it streams, the others 0.1 to 0.6 s after
      // they started; SIGKILL and SIGTERM take turns.
      if (i % 2 == 0) {
        ASSERT_TRUE(WaitForFrameAfter(killed, -1, 20s))
            << "consumer " << i << " received no frame: " << consumer->error();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (i % 6 + 1)));
      }
      consumer->Kill(i % 4 < 2 ? SIGKILL : SIGTERM);
      consumer->Wait();
    }
    if (stays) {
      EXPECT_TRUE(WaitForFrameAfter(folder + "/stays", NewestFrame(folder + "/stays") + 10, 20s))
          << "the consumer that stayed receives no more frames";
    }
    const auto next = StartGStreamer(folder + "/next", 5);
    ASSERT_EQ(next->Wait(), 0) << "the next consumer received no frames: " << next->error();
    // Alone, it starts the stream anew, and waits for the host's next frame:
    // no black, though the newest frame went to the one before.
    EXPECT_EQ(CheckCardFrames(folder + "/next", 320, 240).size(), 5u);
  }
}

// A consumer killed again and again beside two steady ones costs them no
// frames: only the holds the dead one left are taken back, never those of
// the consumers that stay, so no buffer is refilled while they still hold it.
TEST_F(CameraServiceTest, AConsumerKilledAgainAndAgainCostsTheSteadyOnesNoFrames) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  SequenceConsumer steady[] = {SequenceConsumer(kNodeName), SequenceConsumer(kNodeName)};
  for (auto& consumer : steady) {
    ASSERT_TRUE(consumer.WaitForMore(5, 20s))
        << consumer.process().error() << consumer.process().output();
  }
  const auto started = std::chrono::steady_clock::now();
  const std::size_t before = steady[0].Received().size();
  for (int i = 0; i < 5; ++i) {
    {
      SequenceConsumer killed(kNodeName);
      ASSERT_TRUE(killed.WaitForMore(3, 20s)) << killed.process().error();
      killed.process().Kill(SIGKILL);
      killed.process().Wait();
    }
    // The steady consumers go on between kills.
    for (auto& consumer : steady) ASSERT_TRUE(consumer.WaitForMore(60, 20s));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (auto& consumer : steady) {
    const auto received = consumer.Received();
    EXPECT_LE(Missed(received), received.size() / 100)
        << received.size() << " received, " << Missed(received) << " missed";
    EXPECT_TRUE(InOrder(received));
  }
  // The camera sends 30 a second: a steady consumer that gets fewer than a
  // third of them stood still for a while.
  EXPECT_GE(static_cast<double>(steady[0].Received().size() - before), seconds * 10)
      << "in " << seconds << " s";
}

// A consumer that streams while the camera will not open (its library's
// registration gone) gets the camera's frames once the camera opens again,
// without starting anew.
TEST_F(CameraServiceTest, ACameraThatWouldNotOpenIsOpenedAgainForTheConsumerThatWaits) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  {
    ChildProcess unregister(ZARN_REGSVR_PATH, {"--unregister", ZARN_CAMERA_LIBRARY_PATH});
    ASSERT_EQ(unregister.Wait(), 0) << unregister.error();
  }
  const auto consumer = StartGStreamer(Path("gst"), 5);
  // The node opens the camera as the stream starts, so once it runs the
  // camera has refused.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!NodeRunning()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no consumer streams";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(NewestFrame(Path("gst")), -1) << "frames without a camera";
  Register();
  ASSERT_EQ(consumer->Wait(), 0) << "the camera was not opened again: " << consumer->error();
  EXPECT_EQ(CheckCardFrames(Path("gst"), 320, 240).size(), 5u);
}

// The user unit and one started by hand: the second names the first and
// leaves, so the camera is offered once.
TEST_F(CameraServiceTest, ASecondServiceInTheSessionNamesTheFirstAndExits0) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(320, 240, &host));
  ASSERT_TRUE(WaitForNodeListed(true, 2s));

  ChildProcess second(ZARN_SERVICE_PATH, {});
  ASSERT_TRUE(second.EndsWithin(10s)) << "the second service runs on: " << second.error();
  EXPECT_EQ(second.Wait(), 0) << second.error();
  EXPECT_NE(second.error().find("already running as pid " + std::to_string(service_->pid())),
            std::string::npos)
      << second.error();
  EXPECT_EQ(NodesListed(std::string("node.name = \"") + kNodeName + "\""), 1u);

  // The first one still serves.
  const auto consumer = StartGStreamer(Path("gst"), 5);
  ASSERT_EQ(consumer->Wait(), 0) << consumer->error();
  EXPECT_EQ(CheckCardFrames(Path("gst"), 320, 240).size(), 5u);
}

// A FIFO among the records would hold in open() whoever reads it: the
// service (deaf to SIGTERM) and every host publishing a camera.
TEST_F(CameraServiceTest, AFifoAmongTheRecordsHoldsNeitherTheServiceNorAHost) {
  const std::string records = Path("runtime") + "/zarn-cameras";
  ASSERT_EQ(mkdir(records.c_str(), 0700), 0);
  const std::string fifo = records + "/planted.camera";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Register();
  StartService();
  auto host = std::make_unique<FeedIntoHost>(320, 240, 30);
  ASSERT_TRUE(host->started());
  // Should a reader be stuck in open() all the same, a writer lets it go
  // before the host is waited for, so that the test fails rather than hangs.
  struct Release {
    std::string path;
    ~Release() {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  } release{fifo};
  EXPECT_TRUE(WaitForNodeListed(true, 10s)) << service_->error();
  service_->Kill(SIGTERM);
  EXPECT_TRUE(service_->EndsWithin(5s)) << "the service ignores SIGTERM";
  if (!service_->EndsWithin(0ms)) service_->Kill(SIGKILL);
}

// Names come from whoever publishes: control characters and direction marks
// are written out, and a long name is cut, in the log and in the node's
// description alike.
TEST_F(CameraServiceTest, NamesAreLoggedAndDescribedWithTheirControlCharactersWrittenOut) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  const Case kCases[] = {
      {"controls", "Cam\a\x1b[31mred\xE2\x80\xAEgnp.exe\nzarn-camera-service: fake",
       "Cam\\x07\\x1b[31mred\\u202egnp.exe\\x0azarn-camera-service: fake"},
      {"long", std::string(60000, 'n'), std::string(256, 'n') + "\xE2\x80\xA6"},
  };
  Register();
  StartService();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    auto host = std::make_unique<FeedIntoHost>(320, 240, 30, c.name);
    ASSERT_TRUE(host->started());
    const std::string description = "node.description = \"" + c.shown + "\"";
    ASSERT_EQ(NodesListedWhenThere(description, 10s), 1u) << service_->error();
    host.reset();
    ASSERT_TRUE(WaitUntil([&] { return NodesListed(description) == 0; }, 5s)) << service_->error();
  }
  // The log, read to its end.
  service_->Kill(SIGTERM);
  service_->Wait();
  const std::string& log = service_->error();
  for (const Case& c : kCases) {
    EXPECT_NE(log.find("offering \"" + c.shown + "\" as"), std::string::npos) << c.label;
    EXPECT_NE(log.find("\"" + c.shown + "\" withdrawn"), std::string::npos) << c.label;
  }
  EXPECT_EQ(log.find("\xE2\x80\xAE"), std::string::npos) << "a raw right-to-left override";
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < log.size(); ++at) {
    const auto c = static_cast<unsigned char>(log[at]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "a raw control character " << int{c} << " at " << at;
    if (c != '\n') continue;
    EXPECT_LT(at - line_start, 1000u) << "a log line of " << at - line_start << " bytes";
    line_start = at + 1;
  }
}

// The buffer times in gst-launch -v's output (identity's "pts: H:MM:SS.N"),
// in nanoseconds, in the order the buffers passed.
std::vector<std::int64_t> BufferTimes(const std::string& log) {
  std::vector<std::int64_t> times;
  constexpr char kKey[] = "pts: ";
  for (auto at = log.find(kKey); at != std::string::npos; at = log.find(kKey, at + 1)) {
    unsigned hours = 0, minutes = 0, seconds = 0;
    unsigned long long nanoseconds = 0;
    if (std::sscanf(log.c_str() + at + std::strlen(kKey), "%u:%u:%u.%llu", &hours, &minutes,
                    &seconds, &nanoseconds) != 4) {
      continue;  // "none"
    }
    times.push_back((std::int64_t{hours} * 3600 + minutes * 60 + seconds) * 1'000'000'000 +
                    static_cast<std::int64_t>(nanoseconds));
  }
  return times;
}

// The buffers rise in time, none repeating one before: times the sink can
// sync to.
void ExpectRisingBufferTimes(const std::string& log) {
  const std::vector<std::int64_t> times = BufferTimes(log);
  ASSERT_FALSE(times.empty()) << log.substr(0, 4000);
  for (std::size_t i = 1; i < times.size(); ++i) {
    ASSERT_GT(times[i], times[i - 1]) << "buffer " << i << " of " << times.size();
  }
}

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

// A sink synced to the clock renders the frames the host publishes: at least
// 80 % of those published in 5 s, each the test card byte for byte, in order,
// their buffer times rising. The times are the graph clock's at hand-over,
// which is what GStreamer's sinks sync by.
TEST_F(CameraServiceTest, ASinkSyncedToTheClockRendersTheFramesPublished) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferListedCamera({320, 240, 30}, &host));
  const std::string folder = Path("synced");
  const auto consumer = StartSyncedDisplayPipeline(folder);
  ASSERT_TRUE(WaitForFrameAfter(folder, 0, 20s)) << consumer->error();

  const Channel channel = Channel::OpenExisting();
  const auto before = channel.ReadState();
  const int rendered_before = NewestFrame(folder);
  std::this_thread::sleep_for(5s);
  const auto after = channel.ReadState();
  const int rendered_after = NewestFrame(folder);
  ASSERT_TRUE(before && after);
  EXPECT_FALSE(consumer->EndsWithin(0ms)) << "the pipeline ended: " << consumer->error();
  consumer->Kill(SIGINT);  // end of stream, then gst-launch exits as interrupted
  const int status = consumer->Wait();
  EXPECT_TRUE(status == 0 || status == 128 + SIGINT) << status << consumer->error();

  const std::uint32_t published = after->write_count - before->write_count;
  const auto rendered = static_cast<std::uint32_t>(rendered_after - rendered_before);
  EXPECT_GT(published, 0u);
  EXPECT_GE(rendered * 5, published * 4) << rendered << " of " << published << " frames rendered";
  EXPECT_FALSE(CheckCardFrames(folder, 320, 240).empty());
  ExpectRisingBufferTimes(ReadText(folder + ".log"));
}

// What a consumer showed, as the restart test follows it: one letter per
// picture in the order shown, 'b' for black, 's' for a stamped test card.
class Watch {
 public:
  virtual ~Watch() = default;
  // Reads what the consumer showed since the last call.
  virtual void Update() = 0;
  virtual std::string name() const = 0;
  const std::string& shown() const { return shown_; }

 protected:
  std::string shown_;
};

// A browser showing the camera page with &watch: its "stamp" lines, from
// standard error (Chromium) or output (Firefox).
class BrowserWatch : public Watch {
 public:
  BrowserWatch(std::string name, ChildProcess* browser, bool on_output)
      : name_(std::move(name)), browser_(browser), on_output_(on_output) {}

  void Update() override {
    browser_->ReadSome(1ms);
    const std::string& log = this->log();
    constexpr char kStamp[] = "zarn: stamp ";
    for (auto at = log.find(kStamp, parsed_); at != std::string::npos;
         at = log.find(kStamp, parsed_)) {
      const auto end = log.find('\n', at);
      if (end == std::string::npos) break;  // the line is still coming
      shown_ += log.compare(at + std::strlen(kStamp), 4, "none") == 0 ? 'b' : 's';
      parsed_ = end;
    }
  }

  std::string name() const override { return name_; }
  const std::string& log() const { return on_output_ ? browser_->output() : browser_->error(); }

 private:
  std::string name_;
  ChildProcess* browser_;
  bool on_output_;
  std::size_t parsed_ = 0;
};

// A pipeline writing frame-NNNNN.nv12 files of 640x480 into a folder: the
// test card at that size, or one of 320x240 scaled to it.
class FolderWatch : public Watch {
 public:
  explicit FolderWatch(std::string folder) : folder_(std::move(folder)) {}

  void Update() override {
    for (const auto& file : FrameFiles(folder_)) {
      const std::string stem = file.stem().string();  // frame-NNNNN
      const int number = std::atoi(stem.substr(stem.find('-') + 1).c_str());
      if (number < next_) continue;
      const std::vector<std::uint8_t> frame = ReadFile(file);
      if (frame.size() != Nv12FrameSize(640, 480)) break;  // still being written
      // Black first: it carries no stamp, and looking for one in it scaled
      // takes a sanitizer's build longer than the consumer takes to write
      // the next frame at the mode's rate.
      std::vector<std::uint8_t> small(Nv12FrameSize(320, 240));
      if (IsBlack(frame, 640 * 480)) {
        shown_ += 'b';
      } else if (tools::DecodeFrameStamp(frame.data(), 640, 480) ||
                 (scaler_.Scale(frame.data(), 640, 480, small.data(), 320, 240) &&
                  tools::DecodeFrameStamp(small.data(), 320, 240))) {
        shown_ += 's';
      }
      next_ = number + 1;
    }
  }

  std::string name() const override { return "GStreamer"; }

 private:
  std::string folder_;
  int next_ = 0;
  Nv12Scaler scaler_;
};

// A camera whose producer went keeps its node for as long as a consumer
// streams from it, black coming all the while, and loses it once the last
// consumer goes, as a webcam unplugged while nobody watches.
TEST_F(CameraServiceTest, ANodeWithoutAProducerLastsAsLongAsItsConsumersStream) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferListedCamera({320, 240, 30}, &host));
  const unsigned long node = NodeId();
  const std::string folder = Path("gst");
  const auto consumer = StartConsumerToKill(folder);
  ASSERT_TRUE(WaitForFrameAfter(folder, -1, 20s)) << consumer->error();
  host->KillHost();
  ASSERT_NO_FATAL_FAILURE(WaitForTheRecordToGo());
  // Frames go on coming, for seconds, from the same node.
  EXPECT_TRUE(WaitForFrameAfter(folder, NewestFrame(folder) + 3, 20s));
  EXPECT_EQ(NodeId(), node);
  EXPECT_TRUE(NodeRunning());
  consumer->Kill(SIGKILL);
  consumer->Wait();
  EXPECT_TRUE(WaitForNodeListed(false, 10s)) << service_->error();
}

// Follows the consumers through a producer that went (its record gone) and
// `come_back`: each shows black while no producer publishes, and a stamped
// picture within two seconds of the new producer's first frame, which the
// channel's write count tells.
void ExpectEveryConsumerResumes(const std::vector<std::unique_ptr<Watch>>& watches,
                                const Channel& channel, const std::function<void()>& come_back) {
  ASSERT_NO_FATAL_FAILURE(WaitForTheRecordToGo());
  std::vector<std::size_t> black(watches.size(), std::string::npos);
  std::vector<std::size_t> marks;
  for (const auto& watch : watches) {
    watch->Update();
    marks.push_back(watch->shown().size());
  }
  const auto black_deadline = std::chrono::steady_clock::now() + 20s;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    while ((black[i] = watches[i]->shown().find('b', marks[i])) == std::string::npos) {
      ASSERT_TRUE(std::chrono::steady_clock::now() < black_deadline)
          << watches[i]->name() << " shows no black without a producer: " << watches[i]->shown();
      std::this_thread::sleep_for(20ms);
      for (const auto& watch : watches) watch->Update();
    }
  }
  const std::uint32_t written = channel.ReadState()->write_count;
  come_back();
  const auto frame_deadline = std::chrono::steady_clock::now() + 20s;
  while (channel.ReadState()->write_count == written) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < frame_deadline)
        << "the producer publishes nothing";
    std::this_thread::sleep_for(5ms);
  }
  const auto first_frame = std::chrono::steady_clock::now();
  std::vector<bool> resumed(watches.size(), false);
  while (std::count(resumed.begin(), resumed.end(), false) != 0 &&
         std::chrono::steady_clock::now() < first_frame + 2s) {
    for (std::size_t i = 0; i < watches.size(); ++i) {
      watches[i]->Update();
      resumed[i] = watches[i]->shown().find('s', black[i]) != std::string::npos;
    }
    std::this_thread::sleep_for(10ms);
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    EXPECT_TRUE(resumed[i]) << watches[i]->name()
                            << " shows no picture 2 s after the producer's first frame: "
                            << watches[i]->shown();
  }
}

// A producer that goes while consumers watch and comes back seconds later is
// served through the same node, and every consumer's picture resumes by
// itself: GStreamer's display pipeline synced to the clock, headless Chromium
// and Firefox, through a host killed and a new producer started 3 s later in
// a smaller mode (scaled into the consumers' format), then a Python producer
// closed and opened again 5 s later. Meanwhile they show black; no error, no
// end of stream, no ended track; buffer times rise throughout.
TEST_F(CameraServiceTest, AProducerThatComesBackSecondsLaterResumesEveryConsumersPicture) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferListedCamera({640, 480, 30}, &host));
  const unsigned long node = NodeId();
  const std::string folder = Path("gst");
  const auto gst = StartSyncedDisplayPipeline(folder);
  ASSERT_TRUE(WaitForFrameAfter(folder, 0, 20s)) << gst->error();
  // Firefox first: what it writes while Chromium starts is a short line a
  // frame, which its pipe holds for minutes; Chromium's lines are longer.
  std::unique_ptr<ChildProcess> chromium, firefox;
  ASSERT_NO_FATAL_FAILURE(StartWatchingFirefox("&watch=1000000&for=170", &firefox));
  ASSERT_NO_FATAL_FAILURE(StartWatchingChromium("&watch=1000000&for=170", &chromium));
  std::vector<std::unique_ptr<Watch>> watches;
  watches.push_back(std::make_unique<FolderWatch>(folder));
  watches.push_back(std::make_unique<BrowserWatch>("Chromium", chromium.get(), false));
  watches.push_back(std::make_unique<BrowserWatch>("Firefox", firefox.get(), true));
  const Channel channel = Channel::OpenExisting();
  ASSERT_TRUE(channel.is_open());

  // The Python package's producer where the interpreter can load the producer
  // library (not under the sanitizers, whose runtimes must come first).
  const bool python = ZARN_PYTHON_PRODUCER;
  {
    SCOPED_TRACE("a host killed, a new producer in another mode 3 s later");
    const auto killed = std::chrono::steady_clock::now();
    host->KillHost();
    ExpectEveryConsumerResumes(watches, channel, [&] {
      std::this_thread::sleep_until(killed + 3s);
      if (python) {
        host = std::make_unique<FeedIntoHost>(
            VideoMode{320, 240, 30}, "/usr/bin/python3",
            std::vector<std::string>{ZARN_REOPENING_PRODUCER, "320", "240", "30", kCameraName},
            std::vector<std::string>{"PYTHONPATH=" ZARN_PYTHON_PACKAGE_DIR,
                                     "PYTHONDONTWRITEBYTECODE=1",
                                     "ZARN_PRODUCER_LIBRARY=" ZARN_PRODUCER_LIBRARY_PATH});
      } else {
        host = std::make_unique<FeedIntoHost>(320, 240, 30);
      }
      ASSERT_TRUE(host->started());
    });
  }
  if (python) {
    SCOPED_TRACE("a Python producer closed, and opened again 5 s later");
    host->SignalHost(SIGUSR1);
    ExpectEveryConsumerResumes(watches, channel, [] {});
  }
  EXPECT_EQ(NodeId(), node) << "the camera came back as another node";

  EXPECT_FALSE(gst->EndsWithin(0ms)) << "the pipeline ended: " << gst->error();
  gst->Kill(SIGINT);
  const int status = gst->Wait();
  EXPECT_TRUE(status == 0 || status == 128 + SIGINT) << status << gst->error();
  EXPECT_EQ(gst->error().find("ERROR"), std::string::npos) << gst->error();
  const std::string gst_log = ReadText(folder + ".log");
  // -e: the end of stream gst-launch sends on SIGINT is the one it got.
  EXPECT_EQ(gst_log.find("Got EOS"), gst_log.rfind("Got EOS")) << gst_log;
  ExpectRisingBufferTimes(gst_log);
  for (const auto& watch : watches) watch->Update();
  for (std::size_t i = 1; i < watches.size(); ++i) {
    const std::string& log = static_cast<const BrowserWatch&>(*watches[i]).log();
    for (const char* fault : {"zarn: track ended", "zarn: video error", "zarn: failed"}) {
      EXPECT_EQ(log.find(fault), std::string::npos) << watches[i]->name() << ": " << log;
    }
  }
  for (ChildProcess* browser : {chromium.get(), firefox.get()}) {
    browser->Kill(SIGTERM);
    browser->Wait();
  }
}

TEST_F(CameraServiceTest, WithoutAPipeWireSessionItNamesTheSocketAndExits1) {
  pipewire_variable_.Set(std::nullopt);
  ChildProcess service(ZARN_SERVICE_PATH, {});
  EXPECT_EQ(service.Wait(), 1);
  EXPECT_NE(service.error().find("no PipeWire session"), std::string::npos) << service.error();
  EXPECT_NE(service.error().find(Path("runtime") + "/pipewire-0"), std::string::npos)
      << service.error();
}

TEST_F(CameraServiceTest, HelpAndVersion) {
  for (const char* option : {"--help", "--version"}) {
    ChildProcess service(ZARN_SERVICE_PATH, {option}, {}, true);
    EXPECT_EQ(service.Wait(), 0) << option;
    EXPECT_NE(service.output().find("zarn-camera-service"), std::string::npos) << option;
    if (std::string(option) == "--version") {
      EXPECT_EQ(service.output(), std::string("zarn-camera-service ") + ZARN_VERSION + "\n");
    }
  }
  ChildProcess wrong(ZARN_SERVICE_PATH, {"--frobnicate"});
  EXPECT_EQ(wrong.Wait(), 2);
  EXPECT_NE(wrong.error().find("--frobnicate"), std::string::npos);
}

// Colour: what apps make of the camera's pictures, against the RGB they
// stand for. An app converts the NV12 frames to RGB as the colour encoding
// the camera declares says (or, not reading it, as it assumes of a webcam);
// each must come within this many levels of the RGB the picture was made of.
constexpr int kColourTolerance = 6;

// A picture a consumer made, packed RGB, rows `width` * 3 bytes apart.
struct RgbPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  Rgb At(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* pixel = pixels.data() + (std::size_t{y} * width + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
  }
};

// The test card's frame number, read from the stamp of an RGB picture of it
// (the stamp's black and white come through any matrix).
std::optional<std::uint32_t> RgbCardNumber(const RgbPicture& picture) {
  std::vector<std::uint8_t> nv12(Nv12FrameSize(picture.width, picture.height), 128);
  for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i) {
    const std::uint8_t* pixel = picture.pixels.data() + i * 3;
    nv12[i] = static_cast<std::uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
  }
  return tools::DecodeFrameStamp(nv12.data(), picture.width, picture.height);
}

// The largest difference of one channel between `shown` and `meant`.
int ColourError(Rgb shown, Rgb meant) {
  return std::max(
      {std::abs(shown.r - meant.r), std::abs(shown.g - meant.g), std::abs(shown.b - meant.b)});
}

std::string Describe(Rgb colour) {
  return std::to_string(colour.r) + "," + std::to_string(colour.g) + "," + std::to_string(colour.b);
}

// Checks each bar of an RGB picture of test card frame `number`, in the
// middle of the bar a quarter of the way down (below the stamp, above the
// counter), against the RGB the card means.
void ExpectCardBarColours(const RgbPicture& picture, std::uint32_t number,
                          const std::string& what) {
  for (std::size_t bar = 0; bar < tools::kTestCardBars.size(); ++bar) {
    const Rgb shown =
        picture.At(tools::TestCardBarMiddle(number, bar, picture.width), picture.height / 4);
    const Rgb meant = tools::kTestCardBars[bar];
    EXPECT_LE(ColourError(shown, meant), kColourTolerance)
        << what << ": bar " << bar << " shows " << Describe(shown) << " for " << Describe(meant);
  }
}

std::optional<std::string> DecodeBase64(const std::string& text) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto digit = kDigits.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// A PNG's pixels as packed RGB (its alpha, all opaque from a canvas, dropped).
std::optional<RgbPicture> DecodePng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return std::nullopt;
  RgbPicture picture{image.width, image.height, {}};
  picture.pixels.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    picture.pixels.insert(picture.pixels.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i),
                          rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  return picture;
}

// The node's EnumFormat as pw-cli prints it; empty while there is no node.
std::string NodeEnumFormat() {
  ChildProcess cli("/usr/bin/timeout", {"5", "pw-cli", "enum-params", kNodeName, "EnumFormat"}, {},
                   true);
  return cli.Wait() == 0 ? cli.output() : std::string();
}

// Whether the node offers `width` x `height` within `limit`.
bool WaitForNodeFormatSize(std::uint32_t width, std::uint32_t height,
                           std::chrono::milliseconds limit) {
  const std::string size = "Rectangle " + std::to_string(width) + "x" + std::to_string(height);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (NodeEnumFormat().find(size) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The colour properties of the node's EnumFormat, by their SPA names
// ("colorMatrix", ...): pw-cli prints each property's key on one line and its
// value ("Id 4") on the next.
std::vector<std::pair<std::string, std::uint32_t>> NodeFormatColour() {
  std::vector<std::pair<std::string, std::uint32_t>> found;
  std::istringstream lines(NodeEnumFormat());
  for (std::string line; std::getline(lines, line);) {
    const auto key = line.find(":Video:");
    if (key == std::string::npos) continue;
    const std::string name = line.substr(key + 7, line.find(' ', key) - key - 7);
    if (name != "colorMatrix" && name != "colorRange" && name != "colorPrimaries" &&
        name != "transferFunction") {
      continue;
    }
    std::string value_line, kind;
    std::uint32_t value = 0;
    if (!std::getline(lines, value_line)) break;
    std::istringstream value_fields(value_line);
    if (value_fields >> kind >> value && kind == "Id") found.emplace_back(name, value);
  }
  return found;
}

// What gst-launch-1.0 needs to find our element, zarncamerasrc, in this
// build: the plugin's folder, a registry of the build's own (the user's
// cache is left alone), and in a sanitizer build the sanitizer's runtime
// first in the process, as the plugin requires of whatever loads it.
std::vector<std::string> GStreamerEnvironment() {
  std::vector<std::string> environment = {"GST_PLUGIN_PATH=" ZARN_GST_PLUGIN_DIR,
                                          "GST_REGISTRY=" ZARN_GST_REGISTRY};
#ifdef ZARN_GST_PRELOAD
  environment.push_back("LD_PRELOAD=" ZARN_GST_PRELOAD);
#endif
  return environment;
}

// gst-launch-1.0 converting one frame of our camera to RGB through the
// README's display pipeline, `zarncamerasrc ! videoconvert` (one buffer, to
// a file instead of a window), into `file`; `camera` is the element's camera
// property, unset when empty. The exit status of gst-launch-1.0.
int GStreamerRgbFrame(const std::string& camera, const std::string& file, std::string* error) {
  std::vector<std::string> arguments = {
      "-k", "2", "20", "gst-launch-1.0", "-q", "zarncamerasrc", "source::num-buffers=1"};
  if (!camera.empty()) arguments.push_back("camera=" + camera);
  arguments.insert(arguments.end(), {"!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
                                     "filesink", "location=" + file});
  ChildProcess gst("/usr/bin/timeout", arguments, GStreamerEnvironment(), true);
  const int status = gst.Wait();
  *error = gst.error();
  return status;
}

// The same, for a frame of `width` x `height` from the camera offered first.
RgbPicture GStreamerRgbFrame(std::uint32_t width, std::uint32_t height, const std::string& file) {
  std::string error;
  EXPECT_EQ(GStreamerRgbFrame("", file, &error), 0) << error;
  RgbPicture picture{width, height, ReadFile(file)};
  EXPECT_EQ(picture.pixels.size(), std::size_t{width} * height * 3) << error;
  picture.pixels.resize(std::size_t{width} * height * 3);
  return picture;
}

TEST_F(CameraServiceTest, TheNodesFormatSaysTheCamerasColourEncoding) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));
  ASSERT_TRUE(WaitForNodeFormatSize(640, 480, 5s));
  // SPA's values: BT.601 matrix, 16-235 range, BT.709 primaries, sRGB transfer.
  const std::vector<std::pair<std::string, std::uint32_t>> kExpected = {
      {"colorMatrix", 4}, {"colorRange", 2}, {"colorPrimaries", 1}, {"transferFunction", 7}};
  EXPECT_EQ(NodeFormatColour(), kExpected);
}

// GStreamer's videoconvert turns the test card's frames into its RGB, through
// the README's display pipeline at every size. pipewiresrc of PipeWire 0.3.65
// drops the colorimetry of the node's format from its caps, and GStreamer
// then takes BT.601 for frames up to 576 lines and BT.709 above (green as
// 0,211,0 at 1280x720); zarncamerasrc puts the camera's colorimetry there.
TEST_F(CameraServiceTest, GStreamerShowsTheTestCardsBarsInTheRgbTheyStandFor) {
  struct Case {
    std::uint32_t width, height;
  };
  constexpr Case kCases[] = {{640, 480}, {1280, 720}};
  Register();
  for (const Case& c : kCases) {
    const std::string mode = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(mode);
    FeedIntoHost host(c.width, c.height, 30);
    ASSERT_TRUE(host.started());
    if (!service_) StartService();
    ASSERT_TRUE(WaitForNodeFormatSize(c.width, c.height, 10s)) << service_->error();
    const RgbPicture picture = GStreamerRgbFrame(c.width, c.height, Path(mode + ".rgb"));
    const auto number = RgbCardNumber(picture);
    ASSERT_TRUE(number) << "no test card frame came";
    ExpectCardBarColours(picture, *number, "GStreamer at " + mode);
  }
}

// zarncamerasrc's camera property: the camera by the name apps show or by
// its node name, the camera offered first when unset; a name no camera has
// fails the pipeline, with no frame.
TEST_F(CameraServiceTest, ZarnCameraSrcTakesTheCameraItIsNamed) {
  struct Case {
    const char* camera;
    bool streams;
  };
  const Case kCases[] = {
      {"", true}, {kCameraName, true}, {kNodeName, true}, {"No Such Camera", false}};
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));
  ASSERT_TRUE(WaitForNodeFormatSize(640, 480, 5s));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(std::string("camera=\"") + c.camera + "\"");
    const std::string file = Path("frame" + std::to_string(i) + ".rgb");
    std::string error;
    const int status = GStreamerRgbFrame(c.camera, file, &error);
    if (c.streams) {
      EXPECT_EQ(status, 0) << error;
      const RgbPicture picture{640, 480, ReadFile(file)};
      ASSERT_EQ(picture.pixels.size(), std::size_t{640} * 480 * 3) << error;
      EXPECT_TRUE(RgbCardNumber(picture)) << "not a test card frame";
    } else {
      EXPECT_NE(status, 0);
      EXPECT_TRUE(ReadFile(file).empty()) << "a frame of another camera";
      EXPECT_NE(error.find(std::string("No camera called \"") + c.camera + "\""), std::string::npos)
          << error;
    }
  }
}

// Two zarncamerasrc in one pipeline, as an app with two views of the camera
// has them: the second looks the camera up while the first streams, and
// both get frames.
TEST_F(CameraServiceTest, TwoZarnCameraSrcInOnePipelineBothStream) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(640, 480, &host));
  ASSERT_TRUE(WaitForNodeFormatSize(640, 480, 5s));
  std::vector<std::string> arguments = {"-k", "2", "20", "gst-launch-1.0", "-q"};
  for (const char* view : {"first", "second"}) {
    arguments.insert(arguments.end(),
                     {"zarncamerasrc", "source::num-buffers=1", "!", "videoconvert", "!",
                      "video/x-raw,format=RGB", "!", "filesink", "location=" + Path(view)});
  }
  ChildProcess gst("/usr/bin/timeout", arguments, GStreamerEnvironment(), true);
  ASSERT_EQ(gst.Wait(), 0) << gst.error();
  for (const char* view : {"first", "second"}) {
    const RgbPicture picture{640, 480, ReadFile(Path(view))};
    ASSERT_EQ(picture.pixels.size(), std::size_t{640} * 480 * 3) << view;
    EXPECT_TRUE(RgbCardNumber(picture)) << view << ": not a test card frame";
  }
}

TEST_F(CameraServiceTest, HeadlessChromiumShowsTheTestCardsBarsInTheRgbTheyStandFor) {
  std::unique_ptr<FeedIntoHost> host;
  ASSERT_NO_FATAL_FAILURE(OfferCamera(1280, 720, &host));
  // Retried in a fresh profile only when Chromium gives up for reasons of its
  // own, as in the test of the page above.
  std::string log;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto chromium = StartChromium("", attempt);
    chromium->WaitForError("zarn: done", 40s);
    chromium->Kill(SIGTERM);
    chromium->Wait();
    log = chromium->error();
    if (!ChromiumGaveUp(log)) break;
  }
  // The page reports the frame's stamp, then the canvas it drew as a PNG.
  const auto frame = log.find("zarn: frame 1280x720 stamp ");
  const auto snapshot = log.find("zarn: snapshot data:image/png;base64,");
  ASSERT_TRUE(frame != std::string::npos && snapshot != std::string::npos) << log;
  const auto number = static_cast<std::uint32_t>(
      std::stoul(log.substr(frame + std::strlen("zarn: frame 1280x720 stamp "))));
  const auto data = snapshot + std::strlen("zarn: snapshot data:image/png;base64,");
  const auto png = DecodeBase64(log.substr(data, log.find('"', data) - data));
  ASSERT_TRUE(png);
  const auto picture = DecodePng(*png);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 1280u);
  ASSERT_EQ(picture->height, 720u);
  EXPECT_EQ(RgbCardNumber(*picture), number);
  ExpectCardBarColours(*picture, number, "Chromium");
}

// An RGB picture an app sends through the Python package (the producer
// library turns it into the camera's encoding) comes out of the README's
// display pipeline as the RGB it went in as.
TEST_F(CameraServiceTest, AnRgbPictureSentFromPythonLeavesGStreamerAsItCame) {
  if (!ZARN_PYTHON_PRODUCER) {
    GTEST_SKIP() << "the interpreter is not built with the sanitizer this build uses";
  }
  constexpr std::uint32_t kWidth = 640, kHeight = 480;
  Register();
  StartService();
  // The card's bars, as an (h, w, 3) picture, sent until the test ends.
  std::vector<std::string> arguments = {"-c", R"(
import sys, numpy, zarn
bars = numpy.array([int(v) for v in sys.argv[1:]], dtype=numpy.uint8).reshape(-1, 3)
width, height = 640, 480
row = numpy.repeat(bars, width // len(bars), axis=0)
picture = numpy.ascontiguousarray(numpy.broadcast_to(row, (height, width, 3)))
with zarn.Camera(width, height, 30, name="Service Test Camera") as camera:
    while True:
        camera.send(picture)
        camera.sleep_until_next_frame()
)"};
  for (const Rgb& bar : tools::kTestCardBars) {
    for (const int channel : {bar.r, bar.g, bar.b}) arguments.push_back(std::to_string(channel));
  }
  ChildProcess python("/usr/bin/python3", arguments,
                      {"PYTHONPATH=" ZARN_PYTHON_PACKAGE_DIR, "PYTHONDONTWRITEBYTECODE=1",
                       "ZARN_PRODUCER_LIBRARY=" ZARN_PRODUCER_LIBRARY_PATH});
  ASSERT_TRUE(WaitForNodeFormatSize(kWidth, kHeight, 20s)) << python.error();
  const RgbPicture picture = GStreamerRgbFrame(kWidth, kHeight, Path("python.rgb"));
  for (std::size_t bar = 0; bar < tools::kTestCardBars.size(); ++bar) {
    const auto x = static_cast<std::uint32_t>((2 * bar + 1) * kWidth / 16);
    const Rgb shown = picture.At(x, kHeight / 2);
    const Rgb sent = tools::kTestCardBars[bar];
    EXPECT_LE(ColourError(shown, sent), kColourTolerance)
        << "bar " << bar << " shows " << Describe(shown) << " for " << Describe(sent);
  }
  python.Kill(SIGTERM);
  python.Wait();
}

}  // namespace
}  // namespace zarn
