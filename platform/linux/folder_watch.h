// Changes in one folder as a descriptor that a poll loop waits on: entries
// made, renamed in or out and removed, and files closed after writing (how
// the death of a record's writer shows). inotify on Linux.
#pragma once

#include <string>

namespace zarn::platform {

class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Starts watching `folder`. False, with the reason in *error, when it cannot.
  bool Watch(const std::string& folder, std::string* error);

  // Readable (never blocking) while changes are pending; -1 before Watch.
  int descriptor() const { return fd_; }

  // Takes the pending changes off, so that the descriptor waits for the next.
  void Clear();

 private:
  int fd_ = -1;
};

}  // namespace zarn::platform
