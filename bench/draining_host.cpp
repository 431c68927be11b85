// A stand-in for zarn-camera-host that costs the producer nothing beyond the
// pipe: it publishes its camera as the host does (the record the producer
// waits for), then reads its input and throws it away, as `cat >/dev/null`
// would, until the input ends.
#include <cstdint>
#include <vector>

#include "platform/posix/standard_descriptors.h"
#include "platform/published_cameras.h"
#include "platform/standard_streams.h"

int main() {
  zarn::platform::OpenMissingStandardDescriptors();
  zarn::platform::CameraPublication publication;
  if (!publication.Publish(L"Bench draining host", L"{bench-draining-host}")) return 2;
  const zarn::platform::InputHandle input = zarn::platform::StandardInput();
  zarn::platform::EnlargeInputPipe(input);
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint32_t read = 0;
  while (zarn::platform::ReadInput(input, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                   &read) &&
         read > 0) {
  }
  return 0;
}
