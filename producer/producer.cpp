// Opening waits until the host has published its camera; every way the host
// can end is turned into a status and a sentence naming its exit code and
// last message.
#include "producer/producer.h"

#include <algorithm>
#include <thread>

#include "producer/host_program.h"
#include "protocol/camera_identity.h"

namespace zarn::producer {
namespace {

using platform::PipeRead;
using platform::PipeWrite;

// How often a host starting up is looked at when it says nothing.
constexpr std::chrono::milliseconds kStartPoll{5};

// Drops what `messages` holds before the host's start line, or all of it
// while that line has not come.
void KeepFromStartLine(std::string* messages) {
  const std::size_t mark = messages->find(kHostStartedMark);
  if (mark == std::string::npos) {
    messages->clear();
    return;
  }
  const std::size_t line_end = messages->rfind('\n', mark);
  messages->erase(0, line_end == std::string::npos ? 0 : line_end + 1);
}

// The last non-empty line of `text`, without its line end. The host's
// announcement of its started camera tells nothing of how it ended, and is
// passed over.
std::string LastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (end > from) {
      std::string line = text.substr(from, end - from);
      if (line.find(kHostStartedMark) == std::string::npos) return line;
    }
    end = from;
  }
  return {};
}

}  // namespace

Producer::Producer(const CameraSettings& settings, std::unique_ptr<HostProcess> host)
    : settings_(settings),
      name_(settings.name.value_or(kDefaultCameraNameUtf8)),
      host_(std::move(host)),
      converter_(settings.format, settings.width, settings.height),
      packet_(static_cast<std::uint32_t>(FrameSize(settings))),
      pacer_(settings.fps, 1, FramePacer::Clock::now()) {}

Producer::~Producer() {
  std::string ignored;
  Close(&ignored);
}

std::unique_ptr<Producer> Producer::Open(const CameraSettings& settings, zarn_status* status,
                                         std::string* error) {
  const std::string program = FindHostProgram(error);
  if (program.empty()) {
    *status = ZARN_ERROR_HOST_NOT_FOUND;
    return nullptr;
  }
  std::vector<std::string> arguments = {"--width",  std::to_string(settings.width),
                                        "--height", std::to_string(settings.height),
                                        "--fps",    std::to_string(settings.fps)};
  if (settings.name) {
    arguments.push_back("--name");
    arguments.push_back(*settings.name);
  }
  std::unique_ptr<HostProcess> host = HostProcess::Start(program, arguments, error);
  if (!host) {
    *status = ZARN_ERROR_SYSTEM;
    return nullptr;
  }
  std::unique_ptr<Producer> producer(new Producer(settings, std::move(host)));

  // Its messages until the camera is published explain an exit.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string& messages = producer->messages_;
  for (;;) {
    if (producer->host_->CameraPublished(messages)) {
      // What the host said before publishing is in the pipe by now, and
      // explains no later end; from its start line on, its words stay.
      while (producer->host_->ReadError(&messages, std::chrono::milliseconds(0)) ==
             PipeRead::kRead) {
      }
      KeepFromStartLine(&messages);
      *status = ZARN_OK;
      return producer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Read in short turns, so that a silent publication is seen soon.
    const PipeRead read = left.count() > 0
                              ? producer->host_->ReadError(&messages, std::min(left, kStartPoll))
                              : PipeRead::kTimeout;
    if (read == PipeRead::kTimeout && left <= kStartPoll) {
      producer->host_->Kill();
      producer->CollectExit();
      *status = ZARN_ERROR_TIMEOUT;
      *error = "the camera host did not publish the camera within " +
               std::to_string(kStartTimeout.count()) + " s";
      return nullptr;
    }
    if (read == PipeRead::kEnd) break;
  }
  producer->CollectExit();
  switch (producer->host_exit_code()) {
    case 1:
      *status = ZARN_ERROR_INVALID_MODE;
      *error = "the camera host refused the mode " + Describe(settings) + " (" +
               producer->DescribeExit() + ")";
      break;
    case 2:
      *status = ZARN_ERROR_NO_VIRTUAL_CAMERA;
      *error = "this system cannot publish a virtual camera (" + producer->DescribeExit() + ")";
      break;
    case 3:
      *status = ZARN_ERROR_CAMERA_START;
      *error = "the camera failed to start (" + producer->DescribeExit() + ")";
      break;
    case 4:
      *status = ZARN_ERROR_CHANNEL_TAKEN;
      *error = "another camera host publishes on the channel (" + producer->DescribeExit() + ")";
      break;
    default:
      *status = ZARN_ERROR_HOST_EXITED;
      *error = producer->DescribeExit() + " before publishing the camera";
      break;
  }
  return nullptr;
}

zarn_status Producer::Send(const std::uint8_t* frame, std::size_t size, std::size_t stride,
                           std::string* error) {
  if (exit_) {
    *error = DescribeExit();
    return ZARN_ERROR_HOST_EXITED;
  }
  if (!CheckFrameLayout(settings_.format, settings_.width, settings_.height, size, stride, error)) {
    return ZARN_ERROR_FRAME;
  }
  if (frame == nullptr) {
    *error = "the frame is a null pointer";
    return ZARN_ERROR_ARGUMENT;
  }
  converter_.Convert(frame, stride, packet_.payload());
  const std::uint8_t* bytes = packet_.Seal(FrameTimestamp(frames_sent_, settings_.fps, 1));
  switch (host_->Write(bytes, packet_.size())) {
    case PipeWrite::kWritten:
      ++frames_sent_;
      meter_.Add(RateMeter::Clock::now());
      return ZARN_OK;
    case PipeWrite::kReaderGone:
      CollectExit();
      *error = DescribeExit();
      return ZARN_ERROR_HOST_EXITED;
    case PipeWrite::kFailed: break;
  }
  *error = "writing to the camera host failed";
  return ZARN_ERROR_SYSTEM;
}

void Producer::SleepUntilNextFrame() {
  const FramePacer::Clock::time_point now = FramePacer::Clock::now();
  // More than a frame behind: start the schedule again rather than rush out
  // the frames missed.
  if (now - pacer_.Deadline(next_due_) > pacer_.Deadline(1) - pacer_.Deadline(0)) {
    pacer_ = FramePacer(settings_.fps, 1, now);
    next_due_ = 0;
  }
  pacer_.WaitFor(next_due_);
  ++next_due_;
}

int Producer::host_exit_code() const {
  if (!exit_) return -1;
  return exit_->status();
}

zarn_status Producer::Close(std::string* error) {
  if (!host_) return ZARN_OK;
  CollectExit();
  host_.reset();
  if (exit_->signal == 0 && exit_->code == 0) return ZARN_OK;
  *error = DescribeExit();
  return ZARN_ERROR_HOST_EXITED;
}

bool Producer::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!host_->Poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Its messages are taken meanwhile, so that a full pipe never holds it up.
    if (host_->ReadError(&messages_, kStartPoll) == PipeRead::kEnd) {
      std::this_thread::sleep_for(kStartPoll);
    }
  }
  return true;
}

void Producer::CollectExit() {
  if (exit_) return;
  host_->CloseInput();
  if (!WaitForExit(kCloseTimeout)) {
    host_->Terminate();
    if (!WaitForExit(kCloseTimeout)) host_->Kill();
  }
  exit_ = host_->Wait();
  // Standard error ends with the process, unless a child of it still holds
  // it: then what has come in a moment is all.
  while (host_->ReadError(&messages_, std::chrono::milliseconds(500)) == PipeRead::kRead) {
  }
}

std::string Producer::DescribeExit() const {
  std::string text;
  if (exit_->signal != 0) {
    text = "the camera host was killed by signal " + std::to_string(exit_->signal);
  } else {
    text = "the camera host exited with code " + std::to_string(exit_->code);
  }
  const std::string last = LastLine(messages_);
  if (!last.empty()) text += ": " + last;
  return text;
}

}  // namespace zarn::producer
