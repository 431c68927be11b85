// Reading the channel header for --status through an existing-only open, so
// the block is neither created nor initialised nor written by looking at it.
#include "tools/capture/channel_status.h"

#include <thread>

#include "platform/posix/utf8.h"

namespace zarn::tools {
namespace {

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::chrono::milliseconds ObservationWindow(std::uint32_t fps) {
  return std::chrono::milliseconds((2000 + fps - 1) / fps);
}

std::optional<ChannelStatus> ReadChannelStatus(const wchar_t* name) {
  auto cameras = platform::ListPublishedCameras();
  const Channel block = Channel::OpenExisting(name);
  const ChannelHeader* header = block.header();
  if (header == nullptr) return std::nullopt;
  ChannelStatus status;
  status.cameras = std::move(cameras);
  status.initialised = LoadShared(header->magic) == kChannelMagic;
  status.mode = block.mode();
  const std::uint64_t delivered_before = LoadShared(header->delivered_count);
  status.watched = ObservationWindow(status.mode.fps);
  std::this_thread::sleep_for(status.watched);
  status.producer_active = LoadShared(header->producer_active) != 0;
  status.write_count = LoadShared(header->write_count);
  status.delivered_count = LoadShared(header->delivered_count);
  status.delivered_while_watching = status.delivered_count - delivered_before;
  return status;
}

std::string FormatChannelStatus(const std::optional<ChannelStatus>& status, const wchar_t* name) {
  const std::string block = platform::WideToUtf8(name);
  if (!status) return "No camera channel " + block + ": no host or camera has it open.\n";
  std::string text = "Camera channel " + block;
  text += status->initialised ? "\n" : " (not initialised yet)\n";
  text += "  mode:             " + std::to_string(status->mode.width) + "x" +
          std::to_string(status->mode.height) + " at " + std::to_string(status->mode.fps) +
          " fps\n";
  text += std::string("  producer active:  ") + YesNo(status->producer_active) + "\n";
  text += "  frames written:   " + std::to_string(status->write_count) + "\n";
  text += "  frames delivered: " + std::to_string(status->delivered_count) + "\n";
  const bool consuming = status->delivered_while_watching > 0;
  text += std::string("  client consuming: ") + YesNo(consuming) + " (" +
          std::to_string(status->delivered_while_watching) + " delivered in the last " +
          std::to_string(status->watched.count()) + " ms)\n";
  if (status->cameras.size() > 1) {
    text += "  shared by:        " + std::to_string(status->cameras.size()) + " cameras:";
    for (const auto& camera : status->cameras) {
      text += " \"" + platform::WideToUtf8(camera.friendly_name) + "\" (pid " +
              std::to_string(camera.owner_pid) + ")";
    }
    text += "; each shows what the host that wrote last sent\n";
  }
  return text;
}

void RemoveAbandonedChannel(const wchar_t* name) {
  // Opening finds and removes a block nobody holds; one in use just opens.
  const Channel probe = Channel::OpenExisting(name);
}

bool PrintChannelStatus(std::FILE* out, const wchar_t* name) {
  const auto status = ReadChannelStatus(name);
  std::fputs(FormatChannelStatus(status, name).c_str(), out);
  return status.has_value();
}

}  // namespace zarn::tools
