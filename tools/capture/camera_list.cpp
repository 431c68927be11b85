// Listing the published cameras for --list.
#include "tools/capture/camera_list.h"

#include "client/printable_text.h"

namespace zarn::tools {

std::string FormatCameraList(const std::vector<platform::PublishedCamera>& cameras) {
  if (cameras.empty()) return "No camera is published.\n";
  std::string text;
  for (const auto& camera : cameras) {
    text += "\"" + client::PrintableText(camera.friendly_name) + "\"  source " +
            client::PrintableText(camera.source_id) + "  owner pid " +
            std::to_string(camera.owner_pid) + "\n";
  }
  // Every host of the user writes the one channel: no camera has frames of its own.
  if (cameras.size() > 1) {
    text += "These " + std::to_string(cameras.size()) +
            " cameras share one frame channel: each shows what the host that wrote last sent.\n";
  }
  return text;
}

std::size_t PrintCameraList(std::FILE* out) {
  const auto cameras = platform::ListPublishedCameras();
  std::fputs(FormatCameraList(cameras).c_str(), out);
  return cameras.size();
}

}  // namespace zarn::tools
