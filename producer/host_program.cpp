// The host program search, in the order the header gives.
#include "producer/host_program.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/module_path.h"
#include "platform/program_files.h"
#include "platform/wide_text.h"

namespace zarn::producer {
namespace {

using platform::GetEnvironment;
using platform::IsProgramFile;
using platform::kFolderSeparator;
using platform::kPathListSeparator;

const std::string kHostProgramName = std::string("zarn-camera-host") + platform::kProgramSuffix;

// The folder holding the module (library or program) this code is linked
// into; empty when the system cannot say.
std::string LibraryFolder() {
  std::wstring path;
  // The address of a function in this file picks the module it was linked into, which is the
  // library itself when a program has loaded one, not that program.
  const HMODULE module =
      platform::ModuleContaining(reinterpret_cast<const void*>(&FindHostProgram));
  if (module == nullptr || !platform::GetModulePath(module, &path)) return {};
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string()
                                         : platform::WideToUtf8(path.substr(0, separator));
}

// Adds a separator only where one is missing, so "/a" and "/a/" both give "/a/" plus the name. An
// empty folder gives the bare name, relative to the current folder.
std::string InFolder(std::string_view folder, const std::string& name) {
  std::string path(folder);
  if (!path.empty() && path.back() != kFolderSeparator) path += kFolderSeparator;
  return path + name;
}

}  // namespace

std::string FindHostProgram(std::string* error) {
  std::string named;
  if (GetEnvironment(kHostVariable, &named)) {
    // Named explicitly: that program or none, never a silent substitute.
    if (IsProgramFile(named)) return named;
    *error = std::string(kHostVariable) + " names \"" + named + "\", which is not a program";
    return {};
  }
  const std::string folder = LibraryFolder();
  if (!folder.empty()) {
    const std::string beside = InFolder(folder, kHostProgramName);
    if (IsProgramFile(beside)) return beside;
  }
  std::string path;
  GetEnvironment("PATH", &path);
  // With ':' as the separator, "::/a" gives empty entries at 0 and 1, then "/a" from 2 to 4; start
  // becomes 5, past the size of 4, and the loop ends. An empty PATH takes one turn and tries
  // nothing.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(kPathListSeparator, start);
    // Without this, end + 1 would wrap round to 0 after the last entry and the search would start
    // over.
    if (end == std::string::npos) end = path.size();
    // Empty entries are skipped, so the current folder is not searched on their account.
    if (end > start) {
      const std::string candidate =
          InFolder(std::string_view(path).substr(start, end - start), kHostProgramName);
      if (IsProgramFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  *error = kHostProgramName + " was not found: " + kHostVariable +
           " is not set, it is not beside the producer library (" +
           (folder.empty() ? std::string("whose folder is unknown") : folder) +
           ") and not on PATH (" + (path.empty() ? std::string("empty") : path) + ")";
  return {};
}

}  // namespace zarn::producer
