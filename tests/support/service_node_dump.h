// What PipeWire's pw-dump says of the camera service's node and of the
// session's clients, read with jq: the state the service tests wait on.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "protocol/video_mode.h"
#include "tests/support/child_process.h"

namespace zarn::testing {

// A node as pw-dump shows it: PipeWire's state of it ("suspended", "idle",
// "running") and the mode it offers (its EnumFormat).
struct DumpedNode {
  std::string state;
  VideoMode offered;
};

// What pw-dump says of the node `node_name`; nothing while there is none.
inline std::optional<DumpedNode> DumpNode(const char* node_name) {
  constexpr char kFilter[] =
      ".[] | select(.type == \"PipeWire:Interface:Node\" and .info.props[\"node.name\"] == $name)"
      " | .info | [.state,"
      " (.params.EnumFormat[0].size.width // 0), (.params.EnumFormat[0].size.height // 0),"
      " (.params.EnumFormat[0].framerate.num // 0)] | @tsv";
  ChildProcess dump(
      "/bin/sh", {"-c", "timeout 5 pw-dump | jq -r --arg name \"$0\" \"$1\"", node_name, kFilter},
      {}, true);
  EXPECT_EQ(dump.Wait(), 0) << dump.error();
  std::istringstream fields(dump.output());
  DumpedNode node;
  if (!(fields >> node.state >> node.offered.width >> node.offered.height >> node.offered.fps)) {
    return std::nullopt;
  }
  return node;
}

// Whether the process `pid` is connected to the PipeWire session, as pw-dump
// lists its clients.
inline bool PipeWireClientOf(int pid) {
  constexpr char kFilter[] =
      "[.[] | select(.type == \"PipeWire:Interface:Client\" and"
      " .info.props[\"pipewire.sec.pid\"] == ($pid | tonumber))] | length";
  ChildProcess dump(
      "/bin/sh",
      {"-c", "timeout 5 pw-dump | jq -r --arg pid \"$0\" \"$1\"", std::to_string(pid), kFilter}, {},
      true);
  EXPECT_EQ(dump.Wait(), 0) << dump.error();
  return dump.output() != "0\n" && !dump.output().empty();
}

}  // namespace zarn::testing
