// Opening waits until the host has published its camera; every way the host
// can end is turned into a status and a sentence naming its exit code and
// last message. The mode was checked before the host started, so an exit
// code that means "invalid mode or no Media Foundation" means the latter.
#include "producer/host_sink.h"

#include <algorithm>
#include <thread>

#include "platform/wide_text.h"
#include "producer/host_program.h"
#include "protocol/host_exit.h"

namespace zarn::producer {
namespace {

using platform::PipeRead;
using platform::PipeWrite;

// How often a host starting up is looked at when it says nothing.
constexpr std::chrono::milliseconds kStartPoll{5};

// The start of the host's line announcing its started camera, as it arrives.
const std::string& StartedLineStart() {
  static const std::string start = platform::WideToUtf8(kHostStartedLineStart);
  return start;
}

// Drops what `messages` holds before the host's start line, or all of it
// while that line has not come.
void KeepFromStartLine(std::string* messages) {
  const std::size_t mark = messages->find(StartedLineStart());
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
      if (line.rfind(StartedLineStart(), 0) != 0) return line;
    }
    end = from;
  }
  return {};
}

}  // namespace

HostSink::HostSink(const VideoMode& mode, std::unique_ptr<HostProcess> host)
    : host_(std::move(host)), packet_(static_cast<std::uint32_t>(FrameSize(mode))) {}

HostSink::~HostSink() {
  std::string ignored;
  Close(&ignored);
}

std::unique_ptr<HostSink> HostSink::Start(const VideoMode& mode,
                                          const std::optional<std::string>& name,
                                          zarn_status* status, std::string* error) {
  const std::string program = FindHostProgram(error);
  if (program.empty()) {
    *status = ZARN_ERROR_HOST_NOT_FOUND;
    return nullptr;
  }
  std::vector<std::string> arguments = {"--width",  std::to_string(mode.width),
                                        "--height", std::to_string(mode.height),
                                        "--fps",    std::to_string(mode.fps)};
  if (name) {
    arguments.push_back("--name");
    arguments.push_back(*name);
  }
  std::unique_ptr<HostProcess> host = HostProcess::Start(program, arguments, error);
  if (!host) {
    *status = ZARN_ERROR_SYSTEM;
    return nullptr;
  }
  std::unique_ptr<HostSink> producer(new HostSink(mode, std::move(host)));

  // Its messages until the camera is published explain an exit.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string& messages = producer->messages_;
  for (;;) {
    if (producer->host_->CameraPublished()) {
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
    case kHostExitNotStarted:
      *status = ZARN_ERROR_SYSTEM;
      *error = "Media Foundation did not start (" + producer->DescribeExit() + ")";
      break;
    case kHostExitNoVirtualCamera:
      *status = ZARN_ERROR_NO_VIRTUAL_CAMERA;
      *error = NoVirtualCameraReason(producer->DescribeExit());
      break;
    case kHostExitCameraStartFailed:
      *status = ZARN_ERROR_CAMERA_START;
      *error = "the camera failed to start (" + producer->DescribeExit() + ")";
      break;
    case kHostExitChannelTaken:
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

zarn_status HostSink::Send(FrameConverter& converter, const std::uint8_t* frame, std::size_t stride,
                           std::uint64_t timestamp, std::string* error) {
  if (exit_) {
    *error = DescribeExit();
    return ZARN_ERROR_HOST_EXITED;
  }
  converter.Convert(frame, stride, packet_.payload());
  const std::uint8_t* bytes = packet_.Seal(timestamp);
  switch (host_->Write(bytes, packet_.size())) {
    case PipeWrite::kWritten: return ZARN_OK;
    case PipeWrite::kReaderGone:
      CollectExit();
      *error = DescribeExit();
      return ZARN_ERROR_HOST_EXITED;
    case PipeWrite::kFailed: break;
  }
  *error = "writing to the camera host failed";
  return ZARN_ERROR_SYSTEM;
}

int HostSink::host_exit_code() const {
  if (!exit_) return -1;
  return exit_->status();
}

zarn_status HostSink::Close(std::string* error) {
  if (!host_) return ZARN_OK;
  CollectExit();
  host_.reset();
  if (exit_->signal == 0 && exit_->code == 0) return ZARN_OK;
  *error = DescribeExit();
  return ZARN_ERROR_HOST_EXITED;
}

bool HostSink::WaitForExit(std::chrono::milliseconds timeout) {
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

void HostSink::CollectExit() {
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

std::string HostSink::DescribeExit() const {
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
