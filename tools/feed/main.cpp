// zarn-feed: writes frame packets for zarn-camera-host to standard output, from
// the built-in test card, raw frames or a Y4M stream, paced at the frame rate.
//
// A frame is written only once it is whole, so the host never receives half a
// packet from us; when the host goes away the feed ends quietly. Conversion,
// pacing and packet writing are the producer library's.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/pipe_writer.h"
#include "platform/posix/standard_descriptors.h"
#include "producer/frame_pacer.h"
#include "producer/packet_buffer.h"
#include "tools/feed/feed_options.h"
#include "tools/feed/frame_source.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "zarn-feed: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  using namespace zarn::tools;
  using namespace zarn::producer;
  using zarn::platform::EnlargePipe;
  using zarn::platform::PipeWrite;
  using zarn::platform::WriteAll;

  std::string error;
  const auto options = ParseFeedOptions(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), &error);
  if (!options) return Fail(error);
  if (options->help) {
    std::fputs(kFeedUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::fputs("zarn-feed " ZARN_VERSION "\n", stdout);
    return 0;
  }
  if (zarn::platform::IsTerminal(zarn::platform::kStandardOutput)) {
    return Fail("standard output is a terminal; pipe it into zarn-camera-host");
  }

  const auto source = OpenFrameSource(*options, &error);
  if (!source) return Fail(error);
  PacketBuffer packet(
      static_cast<std::uint32_t>(zarn::Nv12FrameSize(source->width(), source->height())));
  EnlargePipe(zarn::platform::kStandardOutput);

  const FramePacer pacer(source->rate_numerator(), source->rate_denominator(),
                         FramePacer::Clock::now());
  for (std::uint64_t index = 0; !options->frames || index < *options->frames; ++index) {
    switch (source->Next(packet.payload(), &error)) {
      case FrameSource::Result::kFrame: break;
      case FrameSource::Result::kEnd: return 0;
      case FrameSource::Result::kError: return Fail(error + "; it was not written");
    }
    if (!options->fast) pacer.WaitFor(index);
    const std::uint64_t timestamp =
        FrameTimestamp(index, source->rate_numerator(), source->rate_denominator());
    switch (WriteAll(zarn::platform::kStandardOutput, packet.Seal(timestamp), packet.size())) {
      case PipeWrite::kWritten: break;
      case PipeWrite::kReaderGone: return 0;
      case PipeWrite::kFailed:
        return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
  }
  return 0;
}
