#include "platform/published_cameras.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/posix/fork_release.h"
#include "platform/posix/runtime_folder.h"
#include "platform/wide_text.h"
#include "protocol/camera_record.h"

namespace zarn::platform {

// The user's private folder for records, made if missing; empty if it cannot be
// made or is not ours alone (another user could plant or read records there),
// with the reason in *problem when asked. Without a private runtime folder,
// a fixed folder in /tmp that every process of the user finds whatever its
// environment (TMPDIR differs between shells, services and sandboxes); another
// user may have taken its name first, which is then refused below.
std::string PublishedCamerasFolder(std::string* problem) {
  const std::string runtime = PrivateRuntimeFolder();
  const std::string folder =
      runtime.empty() ? "/tmp/zarn-cameras-" + std::to_string(getuid()) : runtime + "/zarn-cameras";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (problem != nullptr) *problem = folder + " cannot be made: " + std::strerror(errno);
    return {};
  }
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != getuid() || (status.st_mode & 077) != 0) {
    if (problem != nullptr) *problem = folder + " is not a folder private to this user";
    return {};
  }
  return folder;
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// The record's text; false when it is larger than a record can be.
bool ReadRecordText(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return true;
    text->append(buffer, static_cast<std::size_t>(count));
    if (text->size() > kMaxRecordBytes) return false;
  }
}

// The living cameras' records in `folder`, oldest first; the records of
// owners that died are removed on the way.
std::vector<PublishedCamera> ReadRecords(const std::string& folder) {
  std::vector<PublishedCamera> cameras;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return cameras;
  std::vector<std::pair<long long, PublishedCamera>> found;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (!name.ends_with(kCameraRecordSuffix)) continue;
    const std::string path = folder + "/" + name;
    // Never blocks: a FIFO or a device planted under a record's name would
    // hold the opener in open() for good.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > kMaxRecordBytes) {
      // Not a record (a sparse file can claim gigabytes): left where it is,
      // as it is not ours to remove.
    } else if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      // Nobody holds it: its owner died without withdrawing it.
      unlink(path.c_str());
    } else if (errno == EWOULDBLOCK) {
      std::string text;
      if (ReadRecordText(fd, &text)) {
        if (const auto record = ParseCameraRecord(text)) {
          found.emplace_back(
              static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec,
              PublishedCamera{Utf8ToWide(record->name), Utf8ToWide(record->source_id),
                              record->owner_pid});
        }
      }
    }
    close(fd);
  }
  closedir(directory);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [time, camera] : found) cameras.push_back(std::move(camera));
  return cameras;
}

std::string RecordOf(const std::wstring& friendly_name, const std::wstring& source_id) {
  return FormatCameraRecord({WideToUtf8(source_id), getpid(), WideToUtf8(friendly_name)});
}

}  // namespace

bool CameraRecordFits(const std::wstring& friendly_name, const std::wstring& source_id) {
  return RecordOf(friendly_name, source_id).size() <= kMaxRecordBytes;
}

bool CameraPublication::Publish(const std::wstring& friendly_name, const std::wstring& source_id) {
  Withdraw();
  std::string problem;
  const std::string folder = PublishedCamerasFolder(&problem);
  if (folder.empty()) {
    // The facility's caller sees only E_ACCESSDENIED: the reason goes to the
    // process's standard error, where the system's own log would have it.
    const std::string line = "Camera not published: " + problem + ".\n";
    WriteAll(STDERR_FILENO, line);
    return false;
  }
  // Looking is cleaning: records that owners killed by a signal left go now.
  ReadRecords(folder);
  std::random_device random;
  const std::string stem = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(random());
  const std::string temporary = stem + ".new";
  const std::string record = RecordOf(friendly_name, source_id);
  if (record.size() > kMaxRecordBytes) {
    WriteAll(STDERR_FILENO, "Camera not published: its name is longer than a record holds.\n");
    return false;
  }
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Written and locked under a name readers skip, then renamed into view, so a
  // reader never finds a half-written or unlocked record of a live camera.
  if (flock(fd, LOCK_EX) != 0 || !WriteAll(fd, record) ||
      rename(temporary.c_str(), (stem + kCameraRecordSuffix).c_str()) != 0) {
    unlink(temporary.c_str());
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = stem + kCameraRecordSuffix;
  owner_pid_ = getpid();
  // The record's lock, and so the camera, ends with this process, whatever
  // it forked.
  DropInForkedChildren(fd);
  return true;
}

void CameraPublication::Withdraw() {
  if (fd_ < 0) return;
  // A forked child's copy is not the camera's: the record stays its owner's.
  if (getpid() == owner_pid_) unlink(path_.c_str());
  KeepInForkedChildren(fd_);
  close(fd_);
  fd_ = -1;
  path_.clear();
}

std::vector<PublishedCamera> ListPublishedCameras() {
  const std::string folder = PublishedCamerasFolder();
  return folder.empty() ? std::vector<PublishedCamera>() : ReadRecords(folder);
}

}  // namespace zarn::platform
