// The cameras published on this machine by the stand-in's virtual-camera
// facility, and how clients list them. POSIX only (platform/posix/): Windows
// keeps its own list of virtual cameras, which only the system's camera
// facility reads, so nothing built for Windows includes this.
//
// Each started camera is a small record file in a folder private to the user:
// "zarn-cameras" in the user's runtime folder ($XDG_RUNTIME_DIR, where unset
// "/run/user/<uid>") when that folder is the user's alone, so nobody else can
// take the name first; else "/tmp/zarn-cameras-<uid>" (never TMPDIR, which
// differs between the user's processes), refused when another user made it.
// The publishing process holds an exclusive lock on its record for as long as
// the camera is published; a record whose lock is free belongs to a process
// that died, so it is not listed (and is removed by the next reader or
// publisher). The pid alone proves nothing: pids are reused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/camera_record.h"

namespace zarn::platform {

struct PublishedCamera {
  std::wstring friendly_name;
  std::wstring source_id;
  int owner_pid = 0;
};

// The cameras published right now by living processes, oldest first.
std::vector<PublishedCamera> ListPublishedCameras();

// The folder of the records (made if missing), for watching it: records
// appear and go by rename and unlink, and the death of a publisher shows as
// the close of its record. Empty when the folder cannot be used, with the
// reason in *problem when asked.
std::string PublishedCamerasFolder(std::string* problem = nullptr);

// Whether this process's record of the camera stays within kMaxRecordBytes,
// as publishing it requires.
bool CameraRecordFits(const std::wstring& friendly_name, const std::wstring& source_id);

// One camera's record, held while the camera is published.
class CameraPublication {
 public:
  CameraPublication() = default;
  CameraPublication(const CameraPublication&) = delete;
  CameraPublication& operator=(const CameraPublication&) = delete;
  ~CameraPublication() { Withdraw(); }

  // Writes and locks the record. False when the folder or record cannot be
  // made, or the record would be larger than kMaxRecordBytes.
  bool Publish(const std::wstring& friendly_name, const std::wstring& source_id);

  // Removes the record; nothing when there is none.
  void Withdraw();

  bool published() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
  int owner_pid_ = 0;  // the process that published it
};

}  // namespace zarn::platform
