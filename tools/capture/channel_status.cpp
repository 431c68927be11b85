// Reading the channel header for --status through an existing-only open, so
// the block is neither created nor initialised nor written by looking at it;
// the clients from /proc, where Linux lists each process's mappings.
#include "tools/capture/channel_status.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/printable_text.h"
#include "platform/linux/shared_memory_name.h"
#include "platform/linux/standard_descriptors.h"
#include "platform/wide_text.h"

namespace zarn::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a line of /proc/<pid>/maps maps `path` (removed or not).
bool MapsFile(const std::string& line, const std::string& path) {
  // The space in front keeps the path from matching the tail of a longer one, and the check of the
  // rest keeps it from matching a prefix: looking for "/x.1" in a line that ends in "/x.10" leaves
  // "0" and is refused.
  const std::size_t at = line.find(' ' + path);
  if (at == std::string::npos) return false;
  const std::string rest = line.substr(at + 1 + path.size());
  return rest.empty() || rest == " (deleted)";
}

// The processes besides this one and the cameras' hosts that map the block
// at `path`. Processes we may not look into are passed over.
std::vector<ChannelClient> ClientsOf(const std::string& path,
                                     const std::vector<platform::PublishedCamera>& cameras) {
  std::vector<ChannelClient> clients;
  if (path.empty()) return clients;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename().string();
    // Processes are the entries named by digits alone. The test also keeps std::stoi from throwing
    // on names such as "self".
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(id);
    const bool host = std::any_of(cameras.begin(), cameras.end(),
                                  [&](const auto& camera) { return camera.owner_pid == pid; });
    if (pid == platform::CurrentProcessId() || host) continue;
    std::ifstream maps(entry.path() / "maps");
    bool mapped = false;
    // A maps file that cannot be opened, because of its permissions or because the process has
    // ended, yields no line and leaves the process out.
    for (std::string line; !mapped && std::getline(maps, line);) mapped = MapsFile(line, path);
    if (!mapped) continue;
    ChannelClient client{pid, {}};
    std::ifstream(entry.path() / "comm") >> client.command;
    clients.push_back(std::move(client));
  }
  // Sorting by pid keeps the output steady whatever order the directory is read in.
  std::sort(clients.begin(), clients.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return clients;
}

std::string Milliseconds(std::chrono::milliseconds time) {
  return std::to_string(time.count()) + " ms";
}

std::string Line(const char* label, const std::string& text) {
  std::string line = std::string("  ") + label + ":";
  // Values start at column 20. "frames delivered", with two spaces before it and the colon after,
  // takes 19, so a longer label would lose its gap and then its end.
  line.resize(20, ' ');
  return line + text + "\n";
}

std::string ProducerLine(const ChannelStatus& status) {
  if (!status.producer_active) return "none";
  std::string text = "active, ";
  if (!status.newest_frame_age) {
    return text + "but no frame in the last " + Milliseconds(status.watched);
  }
  // The rate stays 0 until two changes of the count were seen; it is then left out rather than
  // printed as 0.0.
  if (status.measured_fps > 0) {
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%.1f fps measured, ", status.measured_fps);
    text += rate;
  }
  return text + "newest frame " + Milliseconds(*status.newest_frame_age) + " old";
}

std::string ClientLine(const ChannelStatus& status) {
  if (status.clients.empty()) return "none attached";
  std::string text = "attached, ";
  text += status.delivered_while_watching > 0
              ? "pulling (" + std::to_string(status.delivered_while_watching) +
                    " real frames in the last " + Milliseconds(status.watched) + ")"
              : "no real frame taken in the last " + Milliseconds(status.watched) +
                    " (it gets black ones while no new frame comes)";
  for (const auto& client : status.clients) {
    text += "; pid " + std::to_string(client.pid) + " " + client.command;
  }
  return text;
}

}  // namespace

std::chrono::milliseconds ObservationWindow(std::uint32_t fps) {
  // Adding fps - 1 before the division rounds up: 3 fps gives 2002 / 3 = 667 ms, while 30 fps
  // gives 67 ms and is raised to 500. The rate must not be 0, so callers pass the one from the
  // effective mode.
  return std::max(std::chrono::milliseconds((2000 + fps - 1) / fps),
                  std::chrono::milliseconds(500));
}

std::uint32_t NewestPayloadSize(const ChannelHeader* header, const FrameSlot* slots) {
  // Loaded once, so that the test for 0 and the slot index use the same count even while a
  // producer writes.
  const std::uint32_t written = LoadShared(header->write_count);
  if (written == 0) return 0;
  // Frame n lies in slot n modulo kSlotCount, and the newest is number written - 1. The mask
  // equals the modulo only while kSlotCount is a power of two.
  return LoadShared(slots[(written - 1) & (kSlotCount - 1)].size);
}

std::optional<NewestFrame> ReadNewestFrame(const wchar_t* name) {
  const Channel block = Channel::OpenExisting(name);
  if (block.header() == nullptr) return std::nullopt;
  return NewestFrame{block.mode(), NewestPayloadSize(block.header(), block.slots())};
}

std::optional<ChannelStatus> ReadChannelStatus(const wchar_t* name) {
  // Listing also removes the records of dead owners, so it comes before the early return: that
  // clean-up happens even when there is no block. The list itself is replaced after the watch.
  auto cameras = platform::ListPublishedCameras();
  const Channel block = Channel::OpenExisting(name);
  const ChannelHeader* header = block.header();
  if (header == nullptr) return std::nullopt;
  ChannelStatus status;
  status.cameras = std::move(cameras);
  status.initialised = LoadShared(header->magic) == kChannelMagic;
  status.mode = block.mode();
  status.watched = ObservationWindow(status.mode.fps);
  // Both starting counts are taken before the clock starts, so that a frame arriving in between
  // still counts as seen while watching.
  const std::uint64_t delivered_before = LoadShared(header->delivered_count);
  const std::uint32_t written_before = LoadShared(header->write_count);
  // The write count polled often enough to time each frame: the rate is the
  // frames between the first and the last change seen over the time between.
  const Clock::time_point start = Clock::now();
  std::uint32_t written = written_before, written_at_first = 0;
  std::optional<Clock::time_point> first_change, last_change;
  for (Clock::time_point now = start; now - start < status.watched; now = Clock::now()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::uint32_t count = LoadShared(header->write_count);
    // Several frames may arrive within one sleep. The count then jumps by more than one, and since
    // the sums below use differences of counts, none is lost.
    if (count == written) continue;
    written = count;
    last_change = Clock::now();
    if (!first_change) {
      first_change = last_change;
      // Frames up to the first change have no known start time and stay out of the rate. With 100
      // at the start, 101 seen at 10 ms and 104 at 110 ms, the rate is (104 - 101) / 0.1 s = 30
      // fps.
      written_at_first = count;
    }
  }
  const Clock::time_point end = Clock::now();
  status.producer_active = LoadShared(header->producer_active) != 0;
  status.write_count = LoadShared(header->write_count);
  status.newest_payload_size = NewestPayloadSize(header, block.slots());
  status.delivered_count = LoadShared(header->delivered_count);
  status.delivered_while_watching = status.delivered_count - delivered_before;
  // This uses the last polled count, as the rate does, not the write count just reread, which may
  // be newer. Unsigned subtraction also holds when the counter wraps: from 4294967295 to 1 is 2.
  status.written_while_watching = written - written_before;
  if (last_change) {
    status.newest_frame_age =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - *last_change);
    const std::chrono::duration<double> between = *last_change - *first_change;
    // A single change leaves both times equal, and dividing by that zero span is avoided here.
    if (written != written_at_first && between.count() > 0) {
      status.measured_fps = (written - written_at_first) / between.count();
    }
  }
  // Cameras may have come or gone during the watch. The search for clients leaves out the owners
  // in this list, so a host that started meanwhile would pass for a client with the old one.
  status.cameras = platform::ListPublishedCameras();
  status.clients = ClientsOf(platform::SharedMemoryPath(name), status.cameras);
  return status;
}

std::string FormatChannelStatus(const std::optional<ChannelStatus>& status, const wchar_t* name) {
  const std::string object = platform::SharedMemoryObjectName(name);
  // The object name is empty for a name the system does not accept; the text then shows the name
  // as given and leaves out the path.
  const std::string block = object.empty() ? platform::WideToUtf8(name) : object;
  if (!status) return "No camera channel " + block + ": no host or camera has it open.\n";
  std::string text = "Camera channel " + block;
  if (!object.empty()) text += " (" + platform::SharedMemoryPath(name) + ")";
  text += status->initialised ? "\n" : ", not initialised yet\n";
  for (const auto& camera : status->cameras) {
    text += Line("camera", "\"" + client::PrintableText(camera.friendly_name) + "\", host pid " +
                               std::to_string(camera.owner_pid));
  }
  if (status->cameras.empty()) text += Line("camera", "none published");
  if (status->cameras.size() > 1) {
    text += Line("shared by", std::to_string(status->cameras.size()) +
                                  " cameras: each shows what the host that wrote last sent");
  }
  const std::uint64_t frame_size = FrameSize(status->mode);
  text +=
      Line("mode", Describe(status->mode) + ", frames of " + std::to_string(frame_size) + " bytes");
  text += Line("producer", ProducerLine(*status));
  // A size of 0 means that no frame was written, and then there is nothing to compare with the
  // mode.
  if (status->newest_payload_size != 0) {
    std::string payload = std::to_string(status->newest_payload_size) + " bytes";
    if (status->newest_payload_size != frame_size) {
      payload += ": the producer and the host disagree on the size";
    }
    text += Line("last payload", payload);
  }
  text += Line("frames written", std::to_string(status->write_count));
  text += Line("frames delivered", std::to_string(status->delivered_count) +
                                       " real (black ones are not counted in the channel)");
  text += Line("client", ClientLine(*status));
  return text;
}

void RemoveAbandonedChannel(const wchar_t* name) {
  // Opening finds and removes a block nobody holds; one in use just opens.
  const Channel probe = Channel::OpenExisting(name);
}

bool PrintChannelStatus(std::FILE* out, const wchar_t* name) {
  const auto status = ReadChannelStatus(name);
  // The text is printed in both cases; the result only tells the caller whether there was a block.
  std::fputs(FormatChannelStatus(status, name).c_str(), out);
  return status.has_value();
}

}  // namespace zarn::tools
