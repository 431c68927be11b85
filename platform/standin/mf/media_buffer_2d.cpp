// Two-dimensional media buffers for uncompressed video frames.
#include "platform/standin/mf/media_buffer_2d.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace zarn::mf {
namespace {

constexpr DWORD FourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) |
         static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// D3DFORMAT numbers, which the RGB video subtypes carry as their first field.
constexpr DWORD kRgb24 = 20;
constexpr DWORD kArgb32 = 21;
constexpr DWORD kRgb32 = 22;

struct Layout {
  std::uint64_t row_bytes;
  std::uint64_t rows;
  bool can_be_bottom_up;
};

bool LayoutOf(DWORD fourcc, DWORD width, DWORD height, Layout* layout) {
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  switch (fourcc) {
    case FourCC('N', 'V', '1', '2'):
      // Interleaved chroma pairs need an even row; half as many chroma rows, rounded up.
      *layout = {(w + 1) / 2 * 2, h + (h + 1) / 2, false};
      return true;
    case FourCC('Y', 'U', 'Y', '2'):
    case FourCC('U', 'Y', 'V', 'Y'): *layout = {(w + 1) / 2 * 4, h, false}; return true;
    case kRgb24: *layout = {w * 3, h, true}; return true;
    case kArgb32:
    case kRgb32: *layout = {w * 4, h, true}; return true;
    default: return false;
  }
}

}  // namespace

HRESULT MediaBuffer2D::Create(DWORD width, DWORD height, DWORD fourcc, BOOL bottom_up,
                              IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  Layout layout{};
  if (!LayoutOf(fourcc, width, height, &layout)) return MF_E_INVALIDMEDIATYPE;
  if (width == 0 || height == 0) return E_INVALIDARG;
  constexpr std::uint64_t kLimit = std::numeric_limits<LONG>::max();
  if (layout.row_bytes > kLimit || layout.row_bytes * layout.rows > kLimit) return E_INVALIDARG;
  return Build(buffer, static_cast<DWORD>(layout.row_bytes), static_cast<DWORD>(layout.rows),
               height, bottom_up != FALSE && layout.can_be_bottom_up);
}

MediaBuffer2D::MediaBuffer2D(DWORD row_bytes, DWORD rows, DWORD image_rows, bool bottom_up)
    : PooledMediaBuffer(row_bytes * rows),
      row_bytes_(row_bytes),
      rows_(rows),
      image_rows_(image_rows),
      bottom_up_(bottom_up) {}

void MediaBuffer2D::Scanline0(BYTE** scanline0, LONG* pitch) const {
  if (bottom_up_) {
    *scanline0 = Data() + static_cast<std::size_t>(row_bytes_) * (image_rows_ - 1);
    *pitch = -static_cast<LONG>(row_bytes_);
  } else {
    *scanline0 = Data();
    *pitch = static_cast<LONG>(row_bytes_);
  }
}

HRESULT MediaBuffer2D::Lock2D(BYTE** scanline0, LONG* pitch) {
  if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
  BYTE* data = nullptr;
  const HRESULT hr = Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  Scanline0(scanline0, pitch);
  return S_OK;
}

HRESULT MediaBuffer2D::Unlock2D() { return Unlock(); }

HRESULT MediaBuffer2D::GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) {
  if (scanline0 == nullptr || pitch == nullptr) return E_POINTER;
  // The view is only handed out while someone holds the buffer locked.
  if (!Locked()) return HRESULT_FROM_WIN32(1 /* ERROR_INVALID_FUNCTION */);
  Scanline0(scanline0, pitch);
  return S_OK;
}

HRESULT MediaBuffer2D::IsContiguousFormat(BOOL* contiguous) {
  if (contiguous == nullptr) return E_POINTER;
  *contiguous = TRUE;
  return S_OK;
}

HRESULT MediaBuffer2D::GetContiguousLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = MaxLength();
  return S_OK;
}

HRESULT MediaBuffer2D::ContiguousCopyTo(BYTE* destination, DWORD length) {
  if (destination == nullptr) return E_POINTER;
  if (length < MaxLength()) return E_INVALIDARG;
  std::memcpy(destination, Data(), MaxLength());
  return S_OK;
}

HRESULT MediaBuffer2D::ContiguousCopyFrom(const BYTE* source, DWORD length) {
  if (source == nullptr) return E_POINTER;
  if (length < MaxLength()) return E_INVALIDARG;
  std::memcpy(Data(), source, MaxLength());
  // A frame copied in whole is the buffer's current content.
  return SetCurrentLength(MaxLength());
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD fourcc, BOOL bottom_up,
                                         IMFMediaBuffer** buffer) {
  return zarn::mf::MediaBuffer2D::Create(width, height, fourcc, bottom_up, buffer);
}
