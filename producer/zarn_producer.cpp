// The C API over Producer: arguments checked, C++ exceptions (an allocation
// that fails) kept from crossing into C, and each failure's reason kept for
// zarn_last_error on the calling thread. Calls on one camera take its mutex,
// so that threads sending at once publish whole frames one after another.
#include "zarn/zarn_producer.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/wide_text.h"
#include "producer/producer.h"

// The handle a C caller holds. It exists only once a producer has opened, so the calls below check
// the handle for null but never the producer in it. It owns that producer until zarn_camera_close
// deletes both, and no call may still be using the handle by then.
struct zarn_camera {
  std::unique_ptr<zarn::producer::Producer> producer;
  // Mutable, so that calls taking a const camera can lock it too.
  mutable std::mutex mutex;
};

namespace {

using zarn::producer::PixelFormat;

// The camera's lock, held for the rest of the call.
std::unique_lock<std::mutex> Locked(const zarn_camera* camera) {
  // The lock moves out to the caller, which must keep it in a named variable: a discarded result
  // would unlock at once.
  return std::unique_lock<std::mutex>(camera->mutex);
}

// PublicFormat and zarn_camera_format cast between the two enums without a table, which holds only
// while their values agree.
static_assert(static_cast<int>(PixelFormat::kRgb) == ZARN_FORMAT_RGB);
static_assert(static_cast<int>(PixelFormat::kBgr) == ZARN_FORMAT_BGR);
static_assert(static_cast<int>(PixelFormat::kRgba) == ZARN_FORMAT_RGBA);
static_assert(static_cast<int>(PixelFormat::kBgra) == ZARN_FORMAT_BGRA);
static_assert(static_cast<int>(PixelFormat::kGray) == ZARN_FORMAT_GRAY);
static_assert(static_cast<int>(PixelFormat::kI420) == ZARN_FORMAT_I420);
static_assert(static_cast<int>(PixelFormat::kNv12) == ZARN_FORMAT_NV12);
static_assert(static_cast<int>(PixelFormat::kYuyv) == ZARN_FORMAT_YUYV);
static_assert(static_cast<int>(PixelFormat::kUyvy) == ZARN_FORMAT_UYVY);

// One per thread, so a failure on one thread never replaces the reason another is about to read.
// Success does not clear it: it means something only after a call that failed.
thread_local std::string last_error;

zarn_status Fail(zarn_status status, std::string reason) {
  last_error = std::move(reason);
  return status;
}

// The C API's formats; the converter knows a few more for zarn-feed.
bool PublicFormat(zarn_pixel_format format, PixelFormat* converted) {
  // The range check relies on the public formats being contiguous, 1 to 9: 0 and 10 are both
  // refused, and `converted` is then left unwritten.
  if (format < ZARN_FORMAT_RGB || format > ZARN_FORMAT_UYVY) return false;
  *converted = static_cast<PixelFormat>(format);
  return true;
}

// The longest name taken: far more than any list of cameras shows, far less
// than a published camera's record holds.
constexpr std::size_t kMaxNameBytes = 1024;

// Why `name` cannot be a camera's; empty when it can.
std::string NameProblem(const char* name) {
  // Bytes, not characters: 1024 pass and 1025 do not, and an é in UTF-8 counts as two.
  const std::size_t length = std::strlen(name);
  if (length > kMaxNameBytes) {
    return "the camera name is " + std::to_string(length) + " bytes long: at most " +
           std::to_string(kMaxNameBytes) + " bytes of UTF-8";
  }
  if (!zarn::platform::IsUtf8(name)) return "the camera name is not UTF-8 text";
  return {};
}

std::string UnknownFormat(zarn_pixel_format format) {
  return "unknown pixel format " + std::to_string(static_cast<int>(format)) +
         ": one of ZARN_FORMAT_RGB (1) to ZARN_FORMAT_UYVY (9)";
}

}  // namespace

extern "C" {

zarn_status zarn_camera_open(uint32_t width, uint32_t height, uint32_t fps, const char* name,
                             zarn_pixel_format format, zarn_camera** camera) {
  // Null options leave use_host at the default CameraSettings gives it.
  return zarn_camera_open_with_options(width, height, fps, name, format, nullptr, camera);
}

zarn_status zarn_camera_open_with_options(uint32_t width, uint32_t height, uint32_t fps,
                                          const char* name, zarn_pixel_format format,
                                          const zarn_camera_options* options,
                                          zarn_camera** camera) {
  if (camera == nullptr) return Fail(ZARN_ERROR_ARGUMENT, "camera is a null pointer");
  zarn::producer::CameraSettings settings;
  if (!PublicFormat(format, &settings.format)) {
    return Fail(ZARN_ERROR_ARGUMENT, UnknownFormat(format));
  }
  if (options != nullptr) {
    // The size must at least cover its own field before any other is looked at, so a struct left
    // all zero is refused. A larger struct than this one is accepted, its extra fields unread.
    if (options->struct_size < sizeof(options->struct_size)) {
      return Fail(ZARN_ERROR_ARGUMENT,
                  "options->struct_size is " + std::to_string(options->struct_size) +
                      ": set it to sizeof(zarn_camera_options) (ZARN_CAMERA_OPTIONS_INIT)");
    }
    // A caller built against an older header passes a shorter struct: the
    // fields it does not have keep their defaults.
    if (options->struct_size >= offsetof(zarn_camera_options, use_host) + sizeof(int)) {
      settings.use_host = options->use_host != 0;
    }
  }
  // The mode is not checked here: Producer::Open judges it, and a width of 321 comes back as
  // ZARN_ERROR_INVALID_MODE.
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  try {
    // A null name keeps the default in the settings.
    if (name != nullptr) {
      std::string problem = NameProblem(name);
      if (!problem.empty()) return Fail(ZARN_ERROR_ARGUMENT, std::move(problem));
      settings.name = name;
    }
    zarn_status status = ZARN_OK;
    std::string error;
    // Failure shows as a null producer, with `status` and `error` saying why. `*camera` is written
    // only after success, and if allocating the handle throws, the unique_ptr still destroys the
    // opened producer.
    auto producer = zarn::producer::Producer::Open(settings, &status, &error);
    if (!producer) return Fail(status, error);
    *camera = new zarn_camera{std::move(producer), {}};
    return ZARN_OK;
  } catch (const std::bad_alloc&) {
    return Fail(ZARN_ERROR_SYSTEM, "out of memory");
  }
}

zarn_status zarn_camera_send(zarn_camera* camera, const void* frame, size_t size, size_t stride) {
  if (camera == nullptr) return Fail(ZARN_ERROR_ARGUMENT, "camera is a null pointer");
  // Collected locally, so that a send that succeeds leaves the thread's last error alone.
  std::string error;
  const auto lock = Locked(camera);
  const zarn_status status =
      camera->producer->Send(static_cast<const std::uint8_t*>(frame), size, stride, &error);
  return status == ZARN_OK ? status : Fail(status, error);
}

void zarn_camera_sleep_until_next_frame(zarn_camera* camera) {
  if (camera == nullptr) return;
  // Held through the sleep as well: other locking calls on this camera wait until it ends.
  const auto lock = Locked(camera);
  camera->producer->SleepUntilNextFrame();
}

uint64_t zarn_camera_frames_sent(const zarn_camera* camera) {
  if (camera == nullptr) return 0;
  const auto lock = Locked(camera);
  return camera->producer->frames_sent();
}

double zarn_camera_current_fps(const zarn_camera* camera) {
  if (camera == nullptr) return 0.0;
  const auto lock = Locked(camera);
  return camera->producer->current_fps();
}

uint32_t zarn_camera_width(const zarn_camera* camera) {
  // Read without the mutex, as are the other settings below, which relies on them staying
  // unchanged after opening.
  return camera != nullptr ? camera->producer->settings().width : 0;
}

uint32_t zarn_camera_height(const zarn_camera* camera) {
  return camera != nullptr ? camera->producer->settings().height : 0;
}

uint32_t zarn_camera_fps(const zarn_camera* camera) {
  return camera != nullptr ? camera->producer->settings().fps : 0;
}

zarn_pixel_format zarn_camera_format(const zarn_camera* camera) {
  // A null camera reads as RGB, so the result alone does not tell the two apart.
  return camera != nullptr ? static_cast<zarn_pixel_format>(camera->producer->settings().format)
                           : ZARN_FORMAT_RGB;
}

const char* zarn_camera_name(const zarn_camera* camera) {
  // Null gives an empty string, never a null pointer. The text must not be used once the camera is
  // closed.
  return camera != nullptr ? camera->producer->name().c_str() : "";
}

int zarn_camera_host_exit_code(const zarn_camera* camera) {
  // The same -1 that a camera publishing without a host gives.
  if (camera == nullptr) return -1;
  const auto lock = Locked(camera);
  return camera->producer->host_exit_code();
}

zarn_status zarn_camera_close(zarn_camera* camera) {
  if (camera == nullptr) return ZARN_OK;
  std::string error;
  zarn_status status;
  {
    // The inner scope releases the mutex before the delete below destroys it; unlocking afterwards
    // would touch freed memory.
    const auto lock = Locked(camera);
    status = camera->producer->Close(&error);
  }
  // Deleted whatever Close returned: after a failed close the handle is just as invalid, and only
  // the status and reason remain.
  delete camera;
  return status == ZARN_OK ? status : Fail(status, error);
}

zarn_status zarn_convert_to_nv12(zarn_pixel_format format, uint32_t width, uint32_t height,
                                 const void* frame, size_t size, size_t stride, void* nv12) {
  PixelFormat converted;
  if (!PublicFormat(format, &converted)) return Fail(ZARN_ERROR_ARGUMENT, UnknownFormat(format));
  // NV12 keeps one chroma pair for each 2x2 block of pixels, so odd sides do not divide. A
  // camera's limits on size do not apply here.
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
    return Fail(ZARN_ERROR_ARGUMENT, "width and height must be even and above 0, not " +
                                         std::to_string(width) + "x" + std::to_string(height));
  }
  if (frame == nullptr || nv12 == nullptr) {
    return Fail(ZARN_ERROR_ARGUMENT, "frame and nv12 must not be null pointers");
  }
  std::string error;
  // Must come before converting: Convert is given no size, so it cannot tell a short frame itself.
  // The size of `nv12` is not passed at all; the caller provides width * height * 3 / 2 bytes,
  // 115200 for 320x240.
  if (!zarn::producer::CheckFrameLayout(converted, width, height, size, stride, &error)) {
    return Fail(ZARN_ERROR_FRAME, error);
  }
  try {
    zarn::producer::FrameConverter(converted, width, height)
        .Convert(static_cast<const std::uint8_t*>(frame), stride, static_cast<std::uint8_t*>(nv12));
  } catch (const std::bad_alloc&) {
    return Fail(ZARN_ERROR_SYSTEM, "out of memory");
  }
  return ZARN_OK;
}

// Points into this thread's string, so the next failure on the same thread may invalidate it: copy
// the text to keep it.
const char* zarn_last_error(void) { return last_error.c_str(); }

}  // extern "C"
