// Standard streams on POSIX carry bytes as they are; the pipe writer does the
// rest.
#include "platform/binary_streams.h"

#include <cerrno>
#include <cstring>

#include "platform/linux/pipe_writer.h"
#include "platform/linux/standard_descriptors.h"

namespace zarn::platform {

void UseBinaryStandardStreams() { OpenMissingStandardDescriptors(); }

bool StandardOutputIsTerminal() { return IsTerminal(kStandardOutput); }

void EnlargeStandardOutputPipe() { EnlargePipe(kStandardOutput); }

PipeWrite WriteStandardOutput(const void* bytes, std::size_t size, std::string* error) {
  const PipeWrite result = WriteAll(kStandardOutput, bytes, size);
  // Only a failed write sets the text; a reader that has gone leaves *error as it was. errno must
  // be read before another library call can overwrite it.
  if (result == PipeWrite::kFailed) *error = std::strerror(errno);
  return result;
}

// The caller owns the returned stream and must fclose it; on null, *error holds the reason, and on
// success it is left untouched.
std::FILE* OpenInputFile(const std::string& utf8_path, std::string* error) {
  std::FILE* file = std::fopen(utf8_path.c_str(), "rb");
  if (file == nullptr) *error = std::strerror(errno);
  return file;
}

}  // namespace zarn::platform
