// Publication of virtual cameras on POSIX: records clients can list, which go
// when the camera is withdrawn or its process dies.
#include "platform/published_cameras.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/wide_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::platform {
namespace {

using zarn::testing::ScopedEnvironment;
using zarn::testing::TemporaryFolder;

// Points XDG_RUNTIME_DIR at a fresh temporary folder for each test, so records published here stay
// apart from the user's real cameras and from those of other tests.
class PublishedCamerasTest : public ::testing::Test {
 protected:
  // Counts the files named as records, dead or alive, without sweeping any, so a test can look at
  // the folder before and after a listing clears it. The error_code overload makes a folder that
  // does not exist count as 0 instead of throwing.
  int RecordFiles() const {
    int count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(runtime_ + "/zarn-cameras", error)) {
      count += entry.path().extension() == ".camera";
    }
    return count;
  }

  // What `work` returns, run in a child process that is killed after
  // `limit`: a reader stuck in open() fails the test instead of hanging it.
  static std::optional<std::string> RunWithin(std::chrono::seconds limit,
                                              const std::function<std::string()>& work) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
      const std::string text = work();
      // _exit skips static destructors and the flushing of stdio buffers copied from the parent,
      // which would otherwise run twice. Status 0 means the whole text went into the pipe.
      _exit(write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // The parent's copy of the write end has to go: while it is open, read never reports end of
    // file and the loop would run to the deadline.
    close(ends[1]);
    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto now = std::chrono::steady_clock::now(); !ended && now < deadline;
         now = std::chrono::steady_clock::now()) {
      pollfd readable{ends[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // The cast to milliseconds rounds down, so one is added: with 0.4 ms left, poll waits 1 ms
      // instead of returning at once and spinning. A timeout or an interruption goes back to the
      // deadline check.
      if (poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t count = read(ends[0], buffer, sizeof(buffer));
      if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
      ended = count == 0;
    }
    close(ends[0]);
    // A child still running at the deadline may be stuck in open(), so it is killed first; the
    // waitpid below would otherwise wait as long as the child does.
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A timeout, a death by signal and a failed exit all give nullopt, which keeps them apart from
    // work that returned an empty text.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
  }

  // The source ids of the listed cameras, one a line.
  static std::string ListedSources() {
    std::string text;
    for (const auto& camera : ListPublishedCameras()) text += WideToUtf8(camera.source_id) + "\n";
    return text;
  }

  // A file under a record's name, locked as a live publisher locks its record.
  class LiveFile {
   public:
    LiveFile(const std::string& path, const std::string& text, off_t size) {
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      // A flock belongs to the open file description, not the process, so a reader that opens the
      // path again finds it locked even within this process. A size beyond the text extends the
      // file with a hole that reads as zeros.
      locked_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0 &&
                write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                ftruncate(fd_, size) == 0;
    }
    // A copy would close the same descriptor twice, and the first close would already end the
    // lock.
    LiveFile(const LiveFile&) = delete;
    LiveFile& operator=(const LiveFile&) = delete;
    // Closing gives up the lock but leaves the file on disk; whoever planted it removes it by
    // name.
    ~LiveFile() {
      if (fd_ >= 0) close(fd_);
    }
    bool locked() const { return locked_; }

   private:
    int fd_ = -1;
    bool locked_ = false;
  };

  // The order of these three matters: the path is read from the folder, and the variable is set
  // from the path. Destruction runs backwards, so the variable is restored before the folder
  // object goes.
  TemporaryFolder runtime_folder_;
  const std::string runtime_ = runtime_folder_.path();
  const ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
};

TEST_F(PublishedCamerasTest, APublishedCameraIsListedUntilWithdrawn) {
  // A character outside ASCII and a line break: the name must survive the conversion to UTF-8 and
  // a record format that is itself made of lines.
  const std::wstring name = L"Desk \u2013 cam\nsecond line";
  CameraPublication publication;
  ASSERT_TRUE(publication.Publish(name, L"{SOURCE}"));
  const auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, name);
  EXPECT_EQ(cameras[0].source_id, L"{SOURCE}");
  EXPECT_EQ(cameras[0].owner_pid, getpid());
  struct stat status {};
  ASSERT_EQ(stat((runtime_ + "/zarn-cameras").c_str(), &status), 0);
  // Any group or other bit here would make PublishedCamerasFolder refuse the folder the next time
  // it is used.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  publication.Withdraw();
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(RecordFiles(), 0);
}

// Whatever else sits under a record's name in the folder is neither waited
// on nor read beyond a record's size, and stays where it is: the cameras are
// listed, and a new one is published, at once.
TEST_F(PublishedCamerasTest, WhatIsNoRecordIsPassedOverWithoutBlockingOrReadingIt) {
  CameraPublication real;
  ASSERT_TRUE(real.Publish(L"real", L"{REAL}"));
  const std::string folder = runtime_ + "/zarn-cameras";
  const std::string planted = folder + "/planted.camera";
  // The same layout a published record has, so in the two oversized cases it is the file's size,
  // not its text, that sets it apart.
  auto record = [](const std::string& source) {
    return "source " + source + "\npid " + std::to_string(getpid()) + "\nname x";
  };
  struct Case {
    const char* label;
    std::function<bool()> plant;  // false when it could not be planted
  };
  // Kept outside the plant functions so that the lock is still held while the child process lists
  // the folder.
  std::optional<LiveFile> live;
  const Case kCases[] = {
      {"FIFO", [&] { return mkfifo(planted.c_str(), 0600) == 0; }},
      {"link to a live record",
       [&] {
         live.emplace(runtime_ + "/elsewhere.camera", record("{LINKED}"), 0);
         return live->locked() &&
                symlink((runtime_ + "/elsewhere.camera").c_str(), planted.c_str()) == 0;
       }},
      {"folder", [&] { return mkdir(planted.c_str(), 0700) == 0; }},
      {"live record one byte over the limit",
       [&] {
         // The smallest size that is refused: ReadRecords compares st_size with the limit before
         // it tries the lock or reads a byte.
         live.emplace(planted, record("{OVER}"), static_cast<off_t>(kMaxRecordBytes + 1));
         return live->locked();
       }},
      {"live sparse record of 400 MB",
       [&] {
         // 400 << 20 is 419,430,400 bytes, nearly all of it a hole, so the file claims that size
         // while taking up hardly any disk space.
         live.emplace(planted, record("{SPARSE}"), off_t{400} << 20);
         return live->locked();
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // Each plant needs the name free, as mkfifo, symlink, mkdir and O_EXCL all fail on an existing
    // entry. A link is removed itself, not followed, so its target is removed separately.
    std::filesystem::remove_all(planted, ignored);
    std::filesystem::remove(runtime_ + "/elsewhere.camera", ignored);
    live.reset();
    ASSERT_TRUE(c.plant());
    // Publish sweeps the folder before it writes, so the child passes the planted entry twice,
    // once publishing and once listing. The returned text is built before `second` is destroyed,
    // so its record is still there to be listed.
    const auto listed = RunWithin(std::chrono::seconds(10), [] {
      CameraPublication second;
      return second.Publish(L"second", L"{SECOND}") ? ListedSources() : std::string("refused");
    });
    EXPECT_EQ(listed.value_or("publishing and listing did not end within 10 s"),
              "{REAL}\n{SECOND}\n");
    // symlink_status looks at the entry itself, so a planted link counts as present whatever its
    // target is.
    EXPECT_TRUE(std::filesystem::symlink_status(planted).type() !=
                std::filesystem::file_type::not_found)
        << "it is not ours to remove";
  }
}

TEST_F(PublishedCamerasTest, ARecordUpToTheLimitIsPublishedAndListedAndALargerOneRefused) {
  const std::string prefix = "source {LONG}\npid " + std::to_string(getpid()) + "\nname ";
  // Fills the record to exactly the limit. With pid 4321 the prefix is 14 + 9 + 5 = 28 bytes,
  // leaving kMaxRecordBytes - 28 for the name, at one UTF-8 byte per 'n'.
  const std::wstring fits(kMaxRecordBytes - prefix.size(), L'n');
  CameraPublication publication;
  ASSERT_TRUE(publication.Publish(fits, L"{LONG}"));
  const auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, fits);

  CameraPublication larger;
  // Three bytes too long: one more in the name and two more in the source id. Publish refuses it
  // before creating a file, so the first camera's record stays the only one.
  EXPECT_FALSE(larger.Publish(fits + L"n", L"{LONGER}"));
  EXPECT_EQ(ListPublishedCameras().size(), 1u);
  EXPECT_EQ(RecordFiles(), 1);
}

TEST_F(PublishedCamerasTest, CamerasAreListedOldestFirst) {
  CameraPublication first, second;
  ASSERT_TRUE(first.Publish(L"first", L"{A}"));
  ASSERT_TRUE(second.Publish(L"second", L"{B}"));
  // Age is the record file's modification time, set when Publish writes the text; the rename into
  // view does not change it.
  const auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].friendly_name, L"first");
  EXPECT_EQ(cameras[1].friendly_name, L"second");
}

TEST_F(PublishedCamerasTest, TheCameraOfADeadProcessIsNotListed) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CameraPublication publication;
    // Ends without withdrawing, as a killed process would.
    _exit(publication.Publish(L"orphan", L"{C}") ? 0 : 1);
  }
  int status = 0;
  // Waiting first makes sure the child's descriptors are closed and its lock released, so what
  // remains is an unlocked file.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Counted before the listing, because the listing itself takes the free lock and unlinks the
  // record.
  EXPECT_EQ(RecordFiles(), 1);
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(RecordFiles(), 0) << "the dead record is cleared away";
}

TEST_F(PublishedCamerasTest, AFolderOthersCanReachIsNotUsed) {
  ASSERT_EQ(mkdir((runtime_ + "/zarn-cameras").c_str(), 0755), 0);
  // mkdir's mode is cut by the umask: under 077 the folder would come out as 0700 and be accepted.
  // chmod is not, so the mode is 0755, and 0755 & 077 = 055 gets it refused.
  ASSERT_EQ(chmod((runtime_ + "/zarn-cameras").c_str(), 0755), 0);
  CameraPublication publication;
  EXPECT_FALSE(publication.Publish(L"cam", L"{D}"));
  EXPECT_TRUE(ListPublishedCameras().empty());
}

// Another user's folder at /tmp/zarn-cameras-<uid>: with a private runtime
// folder the records are not kept there, so it takes nothing from us; without
// one it is refused, and the problem says which folder.
TEST_F(PublishedCamerasTest, AFolderPlantedInTmpByAnotherUserMattersOnlyWithoutARuntimeFolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const std::string planted = "/tmp/zarn-cameras-" + std::to_string(getuid());
  // One earlier runs left goes, once the records of processes that died are
  // swept from it (a listing does that); one holding live records is not
  // ours to take.
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  ListPublishedCameras();
  // rmdir takes only an empty folder. If live records remain, it fails, the mkdir below finds the
  // name in use, and the test is skipped.
  rmdir(planted.c_str());
  if (mkdir(planted.c_str(), 0700) != 0) GTEST_SKIP() << planted << " is in use";
  // The mode stays 0700, so the owner alone is what makes the folder unacceptable.
  ASSERT_EQ(chown(planted.c_str(), 4242, 4242), 0);
  struct Case {
    mode_t runtime_mode;
    bool published;
  };
  for (const Case c : {Case{0700, true}, Case{0755, false}}) {
    // The trace prints the mode in decimal: 448 for 0700 and 493 for 0755.
    SCOPED_TRACE(c.runtime_mode);
    ASSERT_EQ(chmod(runtime_.c_str(), c.runtime_mode), 0);
    std::string problem;
    EXPECT_EQ(PublishedCamerasFolder(&problem), c.published ? runtime_ + "/zarn-cameras" : "");
    EXPECT_EQ(problem, c.published ? "" : planted + " is not a folder private to this user");
    CameraPublication publication;
    EXPECT_EQ(publication.Publish(L"cam", L"{PLANTED}"), c.published);
    EXPECT_EQ(ListPublishedCameras().size(), c.published ? 1u : 0u);
  }
  struct stat status {};
  EXPECT_EQ(stat(planted.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4242u) << "another user's folder is not ours to change";
  rmdir(planted.c_str());
}

// Shells, services and sandboxes of one user see different TMPDIRs; a camera
// published from one is listed from all of them.
TEST_F(PublishedCamerasTest, WithoutARuntimeDirectoryEveryTemporaryFolderFindsTheCamera) {
  runtime_variable_.Set(std::nullopt);
  const ScopedEnvironment temporary{"TMPDIR", runtime_ + "/a"};
  CameraPublication publication;
  // Without the runtime variable the record goes to a folder shared with the user's other cameras.
  // The pid makes the source id this run's own, and the test looks for it instead of counting the
  // list.
  const std::wstring source = L"{TMPDIR-" + std::to_wstring(getpid()) + L"}";
  ASSERT_TRUE(publication.Publish(L"cam", source));
  temporary.Set(runtime_ + "/b");
  const auto cameras = ListPublishedCameras();
  EXPECT_TRUE(std::any_of(cameras.begin(), cameras.end(), [&](const PublishedCamera& camera) {
    return camera.source_id == source;
  }));
  const std::string uid = std::to_string(getuid());
  // Which of the two is used depends on whether the machine gives this user a private runtime
  // folder.
  EXPECT_TRUE(std::filesystem::exists("/run/user/" + uid + "/zarn-cameras") ||
              std::filesystem::exists("/tmp/zarn-cameras-" + uid));
  EXPECT_FALSE(std::filesystem::exists(runtime_ + "/a/zarn-cameras-" + uid));
  // This record lies outside the fixture's temporary folder, so removing that folder would not
  // take it away.
  publication.Withdraw();
}

// The facility behind MFCreateVirtualCamera publishes on Start and withdraws
// on Stop, Remove, Shutdown and the last Release.
TEST_F(PublishedCamerasTest, TheVirtualCameraPublishesWhileStarted) {
  auto create = [](ComPtr<IMFVirtualCamera>* camera) {
    return MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                 MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                 L"Facility cam", L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}",
                                 nullptr, 0, camera->Put());
  };
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(create(&camera), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty()) << "created is not yet started";
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, L"Facility cam");
  EXPECT_EQ(cameras[0].source_id, L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}");
  EXPECT_EQ(camera->Stop(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  EXPECT_EQ(camera->Remove(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());

  // Remove withdraws the record but does not end the object: Start works again here, whereas after
  // Shutdown it answers MF_E_SHUTDOWN.
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  camera.Reset();
  EXPECT_TRUE(ListPublishedCameras().empty()) << "the last release withdraws it";

  ASSERT_EQ(create(&camera), S_OK);
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  // The reference is still held, so it is Shutdown and not a release that withdraws the record.
  EXPECT_EQ(camera->Shutdown(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(camera->Start(nullptr), MF_E_SHUTDOWN);
}

// A name no record holds fails at once, where a platform without the facility
// fails, not at Start.
TEST_F(PublishedCamerasTest, TheVirtualCameraRefusesANameNoRecordHolds) {
  const struct {
    std::size_t name_length;
    // With source {F} and pid 4321 the rest of the record takes 11 + 9 + 5 = 25 bytes, so 100
    // spare bytes are enough, while a name of kMaxRecordBytes leaves no room for it.
    HRESULT result;
  } kCases[] = {{kMaxRecordBytes - 100, S_OK}, {kMaxRecordBytes, E_INVALIDARG}};
  for (const auto& c : kCases) {
    const std::wstring name(c.name_length, L'n');
    ComPtr<IMFVirtualCamera> camera;
    EXPECT_EQ(
        MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                              MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                              name.c_str(), L"{F}", nullptr, 0, camera.Put()),
        c.result)
        << c.name_length;
    EXPECT_EQ(camera.Get() != nullptr, c.result == S_OK) << c.name_length;
  }
}

TEST_F(PublishedCamerasTest, TheVirtualCameraIsABagOfAttributes) {
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(MFCreateVirtualCamera(
                MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                MFVirtualCameraAccess_CurrentUser, L"cam", L"{F}", nullptr, 0, camera.Put()),
            S_OK);
  const GUID key{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(camera->SetUINT32(key, 77), S_OK);
  ComPtr<IMFAttributes> attributes;
  // The value set through the camera is read back through its IMFAttributes interface, so both
  // must reach the same store.
  ASSERT_EQ(camera.As(&attributes), S_OK);
  UINT32 value = 0;
  EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
  EXPECT_EQ(value, 77u);
}

}  // namespace
}  // namespace zarn::platform
