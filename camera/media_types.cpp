#include "camera/media_types.h"

#include <iterator>

#include "camera/stream_attributes.h"
#include "channel/channel.h"
#include "platform/com_ptr.h"
#include "protocol/colour_encoding.h"

namespace zarn {
namespace {

constexpr UINT64 Pack(UINT32 high, UINT32 low) { return (UINT64{high} << 32) | low; }

constexpr UINT32 kProgressive = 2;  // MFVideoInterlace_Progressive

// The camera's colour encoding in Media Foundation's values. Without them the
// platform takes an unknown matrix for BT.709, and apps that convert colour
// themselves show the BT.601 frames with the wrong colours.
constexpr UINT32 kYuvMatrix = kCameraColour.matrix == YuvMatrix::kBt601
                                  ? MFVideoTransferMatrix_BT601
                                  : MFVideoTransferMatrix_BT709;
constexpr UINT32 kNominalRange =
    kCameraColour.range == YuvRange::kLimited ? MFNominalRange_16_235 : MFNominalRange_0_255;
static_assert(kCameraColour.primaries == ColourPrimaries::kBt709);
constexpr UINT32 kPrimaries = MFVideoPrimaries_BT709;
static_assert(kCameraColour.transfer == TransferFunction::kSrgb);
constexpr UINT32 kTransferFunction = MFVideoTransFunc_sRGB;

// The mode found in the channel, probed and closed at once: the probe creates
// the block when no host runs yet, and leaves nothing behind when no other
// process holds it.
VideoMode ChannelModeNow() { return Channel::OpenOrCreate().mode(); }

}  // namespace

HRESULT BuildVideoMediaType(UINT32 width, UINT32 height, UINT32 fps, IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  ComPtr<IMFMediaType> result;
  const HRESULT hr = MFCreateMediaType(result.Put());
  if (FAILED(hr)) return hr;
  // The individual results are not examined: a type missing an attribute is
  // still a type, and the set calls of an empty store do not fail otherwise.
  result->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  result->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  result->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
  result->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  result->SetUINT64(MF_MT_FRAME_SIZE, Pack(width, height));
  result->SetUINT64(MF_MT_FRAME_RATE, Pack(fps, 1));
  result->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, Pack(1, 1));
  result->SetUINT32(MF_MT_DEFAULT_STRIDE, width);
  result->SetUINT32(MF_MT_YUV_MATRIX, kYuvMatrix);
  result->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, kNominalRange);
  result->SetUINT32(MF_MT_VIDEO_PRIMARIES, kPrimaries);
  result->SetUINT32(MF_MT_TRANSFER_FUNCTION, kTransferFunction);
  *type = result.Detach();
  return S_OK;
}

HRESULT BuildStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  *descriptor = nullptr;
  const VideoMode mode = ChannelModeNow();

  // At most the channel's mode and the four extra sizes.
  ComPtr<IMFMediaType> types[1 + std::size(kExtraSizes)];
  DWORD count = 0;
  if (SUCCEEDED(BuildVideoMediaType(mode.width, mode.height, mode.fps, types[count].Put()))) {
    ++count;
  }
  const bool has_current = count == 1;
  for (const VideoSize& extra : kExtraSizes) {
    if (extra.width == mode.width && extra.height == mode.height) continue;
    // A type that cannot be built just shortens the list.
    if (SUCCEEDED(BuildVideoMediaType(extra.width, extra.height, mode.fps, types[count].Put()))) {
      ++count;
    }
  }

  // The descriptor takes references of its own; ours go with `types`.
  IMFMediaType* list[std::size(types)];
  for (DWORD i = 0; i < count; ++i) list[i] = types[i].Get();
  ComPtr<IMFStreamDescriptor> result;
  HRESULT hr = MFCreateStreamDescriptor(0, count, list, result.Put());
  if (FAILED(hr)) return hr;
  hr = SetCaptureStreamAttributes(result.Get());
  if (FAILED(hr)) return hr;

  ComPtr<IMFMediaTypeHandler> handler;
  hr = result->GetMediaTypeHandler(handler.Put());
  if (SUCCEEDED(hr) && has_current) hr = handler->SetCurrentMediaType(types[0].Get());
  if (FAILED(hr)) return hr;
  *descriptor = result.Detach();
  return S_OK;
}

VideoSize SampleSize(IMFStreamDescriptor* descriptor, UINT32 width, UINT32 height) {
  const VideoSize mode{width, height};
  ComPtr<IMFMediaTypeHandler> handler;
  ComPtr<IMFMediaType> current;
  UINT64 packed = 0;
  // Without a readable current type the samples keep the mode's size.
  if (FAILED(descriptor->GetMediaTypeHandler(handler.Put())) ||
      FAILED(handler->GetCurrentMediaType(current.Put())) ||
      FAILED(current->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
    return mode;
  }
  const VideoSize size{static_cast<UINT32>(packed >> 32), static_cast<UINT32>(packed)};
  // Only sizes we offer: any other type an app managed to set has no scaling.
  for (const VideoSize& extra : kExtraSizes) {
    if (extra.width == size.width && extra.height == size.height) return size;
  }
  return mode;
}

}  // namespace zarn
