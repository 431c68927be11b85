// zarn-feed: frames for the camera, from the built-in test card, raw frames or
// a Y4M stream, paced at the frame rate: written as packets for
// zarn-camera-host to standard output, or, with --publish, into a camera it
// publishes itself through the producer library.
//
// A frame goes out only once it is whole, so the host never receives half a
// packet from us; when the host goes away the feed ends quietly. Conversion,
// pacing and packet writing are the producer library's.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/binary_streams.h"
#include "platform/console_window.h"
#include "platform/standard_streams.h"
#include "platform/wide_text.h"
#include "producer/frame_pacer.h"
#include "tools/feed/feed_options.h"
#include "tools/feed/frame_output.h"
#include "tools/feed/frame_source.h"

namespace {

int Fail(const std::string& message) {
  zarn::platform::PrintError(L"zarn-feed: %ls\n", zarn::platform::Utf8ToWide(message).c_str());
  // Started from the Start menu, the window would close before it is read.
  if (zarn::platform::ConsoleWindowIsOwn()) zarn::platform::WaitBeforeWindowCloses();
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  zarn::platform::UseBinaryStandardStreams();
  using namespace zarn::tools;
  using zarn::producer::FramePacer;

  std::vector<std::string> texts;
  for (int i = 1; i < argc; ++i) texts.push_back(zarn::platform::WideToUtf8(argv[i]));
  std::vector<const char*> arguments;
  for (const std::string& text : texts) arguments.push_back(text.c_str());

  std::string error;
  const auto options = ParseFeedOptions(arguments, &error);
  if (!options) return Fail(error);
  if (options->help) {
    std::fputs(kFeedUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::fputs("zarn-feed " ZARN_VERSION "\n", stdout);
    return 0;
  }

  const auto source = OpenFrameSource(*options, &error);
  if (!source) return Fail(error);
  const auto output = options->publish ? PublishCamera(*options, *source, &error)
                                       : OpenPacketOutput(*source, &error);
  if (!output) return Fail(error);

  const FramePacer pacer(source->rate_numerator(), source->rate_denominator(),
                         FramePacer::Clock::now());
  for (std::uint64_t index = 0; !options->frames || index < *options->frames; ++index) {
    const FrameSource::Result next = source->Next(output->frame(), &error);
    if (next == FrameSource::Result::kEnd) break;
    if (next == FrameSource::Result::kError) return Fail(error + "; it was not written");
    if (!options->fast) pacer.WaitFor(index);
    switch (output->Send(index, &error)) {
      case FrameOutput::Result::kSent: break;
      case FrameOutput::Result::kGone: return 0;
      case FrameOutput::Result::kFailed: return Fail(error);
    }
  }
  if (!output->Close(&error)) return Fail(error);
  return 0;
}
