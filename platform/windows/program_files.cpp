// Windows runs any file it is given that is a program; whether it is one shows
// only when it is started.
#include "platform/program_files.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace zarn::platform {

const char kProgramSuffix[] = ".exe";
const char kFolderSeparator = '\\';
const char kPathListSeparator = ';';

bool IsProgramFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace zarn::platform
