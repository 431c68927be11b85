// The camera nodes that zarn-camera-service offers in the PipeWire session
// right now, asked of PipeWire over a connection of their own.
//
// Not through GStreamer's PipeWire device provider: in PipeWire 0.3.65 its
// probe leaves its listeners on the connection it shares with every
// pipewiresrc of the process, and the process crashes when that connection
// closes after a probe made while a pipewiresrc had it open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::gstreamer {

struct CameraNode {
  std::string name;          // node.name, what pipewiresrc's target-object takes
  std::string description;   // node.description: the camera's name as apps list it
  std::uint64_t serial = 0;  // object.serial: later nodes have larger ones
};

// Our camera nodes (media.class Video/Source, node.name "zarn-camera-...") in
// the order PipeWire lists them; nothing, with the reason in *error, when
// PipeWire cannot be asked.
std::optional<std::vector<CameraNode>> ListCameraNodes(std::string* error);

// Of `nodes`, the oldest one whose description or node name is `camera`, or
// the oldest of all when `camera` is empty; null when none is.
const CameraNode* ChooseCameraNode(const std::vector<CameraNode>& nodes, const std::string& camera);

}  // namespace zarn::gstreamer
