// The registry stand-in: a folder per hive, a folder per key, a file per
// value holding the REG_SZ data as Windows stores it (UTF-16LE with its
// terminating null). Names are folded to lower case, as the registry compares
// them, and every character that could mean something to the file system is
// escaped, so a key or value name can never leave its hive's folder.
//
// A registry entry decides which library a client loads, so a hive's folders
// and files are used only when they are their owner's alone: owned by the
// user (by root for the machine hive), no link, and writable by nobody else.
// The user's hive never falls back to a folder that others share.
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "platform/wide_text.h"

namespace zarn::platform {
namespace {

// '(' is always escaped in names, so no value name lands on this file.
constexpr char kDefaultValueFile[] = "(default)";
constexpr char kValueSuffix[] = ".sz";

struct PosixKey {
  std::string folder;
  RegistryHive hive;
};

bool IsAdministrator() { return geteuid() == 0; }

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The user's home folder: $HOME, or the password database's entry where HOME
// is unset (as under env -i); empty when neither says.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); Absolute(home)) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || !Absolute(entry.pw_dir)) {
    return {};
  }
  return entry.pw_dir;
}

// The hive's folder; empty when the user's cannot be found.
std::string Root(RegistryHive hive) {
  if (hive == RegistryHive::kLocalMachine) {
    const char* root = std::getenv("ZARN_REGISTRY_MACHINE_ROOT");
    return Absolute(root) ? root : "/var/lib/zarn-registry";
  }
  if (const char* root = std::getenv("ZARN_REGISTRY_USER_ROOT"); Absolute(root)) return root;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); Absolute(config)) {
    return std::string(config) + "/zarn-registry";
  }
  const std::string home = HomeFolder();
  return home.empty() ? home : home + "/.config/zarn-registry";
}

// Owned by the user (root for the machine hive) and writable by no one else:
// nothing another user could have planted or could change.
bool Trusted(const struct stat& status, RegistryHive hive) {
  const uid_t owner = hive == RegistryHive::kLocalMachine ? 0 : geteuid();
  return status.st_uid == owner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One name as a file name: lower case, [a-z0-9_{}-] kept, everything else
// %XX for each UTF-8 byte. False for an empty name.
bool EncodeName(std::wstring_view name, std::string* encoded) {
  if (name.empty()) return false;
  std::wstring folded(name);
  for (wchar_t& c : folded) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  encoded->clear();
  for (char byte : WideToUtf8(folded)) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '{' || c == '}' ||
        c == '-') {
      *encoded += static_cast<char>(c);
    } else {
      *encoded += '%';
      *encoded += kHex[c >> 4];
      *encoded += kHex[c & 0xF];
    }
  }
  return true;
}

// A key's place: the hive's root and the key's folder ("A\B\C") below it.
struct KeyPlace {
  std::string root;
  std::string folder;
};

// Where key `path` lives. ERROR_INVALID_PARAMETER unless every component has
// a name (an empty path would mean the hive itself, and deleting that tree
// would wipe the whole hive); ERROR_PATH_NOT_FOUND without a root.
DWORD FindKey(RegistryHive hive, const wchar_t* path, KeyPlace* place) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::string folder = Root(hive);
  const std::size_t root_length = folder.size();
  std::wstring_view rest(path);
  for (;;) {
    const std::size_t end = rest.find(L'\\');
    std::string component;
    if (!EncodeName(rest.substr(0, end), &component)) return ERROR_INVALID_PARAMETER;
    folder += "/" + component;
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (root_length == 0) return ERROR_PATH_NOT_FOUND;
  *place = {folder.substr(0, root_length), std::move(folder)};
  return ERROR_SUCCESS;
}

// The hive's root and every folder from it down to the key's: real folders,
// trusted. 0 or an errno value.
int CheckFolders(const KeyPlace& place, RegistryHive hive) {
  for (std::size_t end = place.root.size();; end = place.folder.find('/', end + 1)) {
    struct stat status {};
    if (lstat(place.folder.substr(0, end).c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) return ENOTDIR;
    if (!Trusted(status, hive)) return EACCES;
    if (end == std::string::npos) return 0;
  }
}

std::string ValueFile(const std::string& folder, const wchar_t* name) {
  std::string encoded;
  if (name == nullptr || name[0] == L'\0' || !EncodeName(name, &encoded)) {
    return folder + "/" + kDefaultValueFile;
  }
  return folder + "/" + encoded + kValueSuffix;
}

DWORD Win32Error(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// The text as UTF-16LE with its terminating null.
std::string Utf16Bytes(std::wstring_view text) {
  std::string bytes;
  std::u16string units = WideToUtf16(text);
  units += u'\0';
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The UTF-16LE text up to its first null (or its last whole unit).
std::wstring FromUtf16Bytes(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units += unit;
  }
  return Utf16ToWide(units);
}

// Makes the key's folder and its parents, then checks what it found; the
// user's hive stays private to the user.
int MakeFolders(const KeyPlace& place, RegistryHive hive) {
  const mode_t mode = hive == RegistryHive::kCurrentUser ? 0700 : 0755;
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = place.folder.find('/', slash + 1);
    const std::string prefix = place.folder.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  return CheckFolders(place, hive);
}

}  // namespace

DWORD CreateRegistryKey(RegistryHive hive, const wchar_t* path, RegistryKey* key) {
  KeyPlace place;
  if (key == nullptr) return ERROR_INVALID_PARAMETER;
  if (const DWORD error = FindKey(hive, path, &place); error != ERROR_SUCCESS) return error;
  if (hive == RegistryHive::kLocalMachine && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  if (const int error = MakeFolders(place, hive); error != 0) return Win32Error(error);
  auto* created = new (std::nothrow) PosixKey{std::move(place.folder), hive};
  if (created == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *key = RegistryKey(created);
  return ERROR_SUCCESS;
}

DWORD SetRegistryString(RegistryKey key, const wchar_t* name, const wchar_t* text) {
  const auto* opened = static_cast<const PosixKey*>(key.value());
  if (opened == nullptr || text == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string file = ValueFile(opened->folder, name);
  const std::string temporary = file + ".new" + std::to_string(std::random_device{}());
  const mode_t mode = opened->hive == RegistryHive::kCurrentUser ? 0600 : 0644;
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Win32Error(errno);
  const std::string bytes = Utf16Bytes(text);
  // Written whole under a new name, then put in place: readers see the old
  // value or the new one, never part of it.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int error = written ? 0 : (errno != 0 ? errno : ENOSPC);
  close(fd);
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    const int failure = written ? errno : error;
    unlink(temporary.c_str());
    return Win32Error(failure);
  }
  return ERROR_SUCCESS;
}

void CloseRegistryKey(RegistryKey key) { delete static_cast<PosixKey*>(key.value()); }

DWORD DeleteRegistryTree(RegistryHive hive, const wchar_t* path) {
  KeyPlace place;
  if (const DWORD error = FindKey(hive, path, &place); error != ERROR_SUCCESS) return error;
  if (hive == RegistryHive::kLocalMachine && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  if (const int error = CheckFolders(place, hive); error != 0) {
    return error == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32Error(error);
  }
  std::error_code error;
  std::filesystem::remove_all(place.folder, error);
  return error ? Win32Error(error.value()) : ERROR_SUCCESS;
}

DWORD ReadRegistryString(RegistryHive hive, const wchar_t* path, const wchar_t* name,
                         std::wstring* text) {
  KeyPlace place;
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  if (const DWORD error = FindKey(hive, path, &place); error != ERROR_SUCCESS) return error;
  if (const int error = CheckFolders(place, hive); error != 0) return Win32Error(error);
  const int fd = open(ValueFile(place.folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Win32Error(errno);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !Trusted(status, hive)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof(buffer))) > 0)
    bytes.append(buffer, static_cast<std::size_t>(count));
  const int error = count < 0 ? errno : 0;
  close(fd);
  if (error != 0) return Win32Error(error);
  *text = FromUtf16Bytes(bytes);
  return ERROR_SUCCESS;
}

}  // namespace zarn::platform
