#include "platform/linux/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zarn::platform {
namespace {

// Why `part` is not its owner's alone; empty when it is. A sticky folder
// (like /tmp) on the way to the file may be writable by others: they may add
// entries but not rename or remove one that is not theirs, and the entry
// below it is the next part judged.
std::string Untrusted(const std::string& part, const struct stat& status, uid_t owner,
                      bool on_the_way) {
  if (status.st_uid != 0 && status.st_uid != owner) {
    return part + " belongs to uid " + std::to_string(status.st_uid) + ", neither root" +
           (owner == 0 ? std::string() : " nor uid " + std::to_string(owner));
  }
  if (on_the_way && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) return {};
  if ((status.st_mode & S_IWOTH) != 0) return part + " is writable by everyone";
  if ((status.st_mode & S_IWGRP) != 0) return part + " is writable by its group";
  return {};
}

}  // namespace

uid_t RegistryHiveOwner(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? 0 : geteuid();
}

RegistryHive RegistrationHive() {
  return geteuid() == 0 ? RegistryHive::kLocalMachine : RegistryHive::kCurrentUser;
}

std::optional<std::string> TrustedFilePath(const std::string& path, uid_t owner,
                                           std::string* reason) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) {
    *reason = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::string real = resolved.get();
  // From "/" down to the file itself; realpath left no link among them.
  for (std::size_t end = 1;; end = real.find('/', end + 1)) {
    const bool last = end == std::string::npos;
    const std::string part = last ? real : real.substr(0, end);
    struct stat status {};
    if (lstat(part.c_str(), &status) != 0) {
      *reason = part + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (std::string why = Untrusted(part, status, owner, !last); !why.empty()) {
      *reason = why + ", so others could change what it runs";
      return std::nullopt;
    }
    if (last) {
      if (S_ISREG(status.st_mode)) return real;
      *reason = real + " is not a regular file";
      return std::nullopt;
    }
  }
}

}  // namespace zarn::platform
