// The record of a published camera on Linux: a small text file, one per
// started camera, that the stand-in's virtual-camera facility writes and every
// client (zarn-capture, zarn-camera-service) reads to list the cameras. Where
// the records live and how a dead publisher's record is told from a living
// one is platform/published_cameras.h.
//
//   source {7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}
//   pid 4242
//   name Tavlo Virtual Camera
//
// The name comes last and runs to the end of the file, so that any character
// in it survives. Text is UTF-8.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn {

// A record file's name ends in this; others in the folder are not records.
inline constexpr char kCameraRecordSuffix[] = ".camera";

// The largest record written or read: an id, a pid and a name take far less,
// and a reader never takes in more than this (nor opens what is not a
// regular file, nor blocks on opening it).
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;

struct CameraRecord {
  std::string source_id;
  int owner_pid = 0;
  std::string name;
  bool operator==(const CameraRecord&) const = default;
};

inline std::string FormatCameraRecord(const CameraRecord& record) {
  return "source " + record.source_id + "\npid " + std::to_string(record.owner_pid) + "\nname " +
         record.name;
}

// The record in `text`; nothing when a line is missing or out of order, or
// the pid is not a number.
inline std::optional<CameraRecord> ParseCameraRecord(std::string_view text) {
  auto field = [&text](std::string_view key, bool last) -> std::optional<std::string_view> {
    if (!text.starts_with(key)) return std::nullopt;
    text.remove_prefix(key.size());
    if (last) return std::exchange(text, {});
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return value;
  };
  const auto source = field("source ", false);
  const auto pid = source ? field("pid ", false) : std::nullopt;
  const auto name = pid ? field("name ", true) : std::nullopt;
  if (!name) return std::nullopt;
  CameraRecord record{std::string(*source), 0, std::string(*name)};
  const auto [end, error] =
      std::from_chars(pid->data(), pid->data() + pid->size(), record.owner_pid);
  if (error != std::errc() || end != pid->data() + pid->size()) return std::nullopt;
  return record;
}

}  // namespace zarn
