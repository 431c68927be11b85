// The registry stand-in: a folder per hive, a folder per key, a file per
// value holding the REG_SZ data as Windows stores it (UTF-16LE with its
// terminating null). Names are folded to lower case, as the registry compares
// them, and every character that could mean something to the file system is
// escaped, so a key or value name can never leave its hive's folder.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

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

std::string Root(RegistryHive hive) {
  if (hive == RegistryHive::kLocalMachine) {
    const char* root = std::getenv("ZARN_REGISTRY_MACHINE_ROOT");
    return root != nullptr && root[0] == '/' ? root : "/var/lib/zarn-registry";
  }
  if (const char* root = std::getenv("ZARN_REGISTRY_USER_ROOT"); root != nullptr && root[0] == '/') {
    return root;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/zarn-registry";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.config/zarn-registry";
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

// The folder of key `path` ("A\B\C") under the hive's root. Every component
// must have a name: an empty path would otherwise mean the hive itself, and
// deleting that tree would wipe the whole hive.
bool KeyFolder(RegistryHive hive, const wchar_t* path, std::string* folder) {
  if (path == nullptr) return false;
  *folder = Root(hive);
  std::wstring_view rest(path);
  for (;;) {
    const std::size_t end = rest.find(L'\\');
    std::string component;
    if (!EncodeName(rest.substr(0, end), &component)) return false;
    *folder += "/" + component;
    if (end == std::wstring_view::npos) return true;
    rest.remove_prefix(end + 1);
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

// Makes `folder` and its parents; the user's hive stays private to the user.
int MakeFolders(const std::string& folder, RegistryHive hive) {
  const mode_t mode = hive == RegistryHive::kCurrentUser ? 0700 : 0755;
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

DWORD CreateRegistryKey(RegistryHive hive, const wchar_t* path, RegistryKey* key) {
  std::string folder;
  if (key == nullptr || !KeyFolder(hive, path, &folder)) return ERROR_INVALID_PARAMETER;
  if (hive == RegistryHive::kLocalMachine && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  if (const int error = MakeFolders(folder, hive); error != 0) return Win32Error(error);
  auto* created = new (std::nothrow) PosixKey{std::move(folder), hive};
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
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
  std::string folder;
  if (!KeyFolder(hive, path, &folder)) return ERROR_INVALID_PARAMETER;
  if (hive == RegistryHive::kLocalMachine && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (error || !std::filesystem::is_directory(status)) return ERROR_FILE_NOT_FOUND;
  std::filesystem::remove_all(folder, error);
  return error ? Win32Error(error.value()) : ERROR_SUCCESS;
}

DWORD ReadRegistryString(RegistryHive hive, const wchar_t* path, const wchar_t* name,
                         std::wstring* text) {
  std::string folder;
  if (text == nullptr || !KeyFolder(hive, path, &folder)) return ERROR_INVALID_PARAMETER;
  const int fd = open(ValueFile(folder, name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Win32Error(errno);
  std::string bytes;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof(buffer))) > 0) bytes.append(buffer, static_cast<std::size_t>(count));
  const int error = count < 0 ? errno : 0;
  close(fd);
  if (error != 0) return Win32Error(error);
  *text = FromUtf16Bytes(bytes);
  return ERROR_SUCCESS;
}

}  // namespace zarn::platform
