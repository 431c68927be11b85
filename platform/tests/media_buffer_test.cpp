// Media buffers and samples as Media Foundation documents them: lengths,
// locking, the 2-D scan-line view of a frame buffer, and samples that hold
// buffers, times and durations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/tests/running_on_wine.h"

namespace {

using zarn::ComPtr;

// Checks memory buffers, 2-D frame buffers and samples by writing known bytes through one
// interface and reading them back through another. The frame tests give each row a byte derived
// from its number, so a wrong pitch or row order shows up as a wrong marker. The sample tests
// build their input with MemoryBuffer, using different lengths and fill bytes to tell the buffers
// apart. Each Lock or Lock2D is paired with its unlock before the buffer is used another way.
constexpr DWORD kNv12 = 0x3231564E;  // 'NV12'
// Fills memory that a copy must leave alone, so that a write past the end shows.
constexpr BYTE kMarker = 0xA5;

// Fills the whole capacity, not just the part that counts as data: MemoryBuffer(10, 3, 0x11) holds
// ten 0x11 bytes with a current length of 3. current_length must not exceed max_length, or
// SetCurrentLength refuses it.
ComPtr<IMFMediaBuffer> MemoryBuffer(DWORD max_length, DWORD current_length, BYTE fill) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(max_length, buffer.Put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  std::memset(data, fill, max_length);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->SetCurrentLength(current_length), S_OK);
  return buffer;
}

TEST(MediaBufferTest, MemoryBufferLengths) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(1000, buffer.Put()), S_OK);
  // Starts at 1 so that the expected 0 must have been written by the call.
  DWORD length = 1;
  ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(buffer->GetMaxLength(&length), S_OK);
  EXPECT_EQ(length, 1000u);

  struct Case {
    DWORD length;
    HRESULT expected;
  };
  // The cases share one buffer of 1000 bytes. The limit is inclusive: 1000 is accepted and 1001
  // refused.
  constexpr Case kCases[] = {{0, S_OK}, {1, S_OK}, {999, S_OK}, {1000, S_OK}, {1001, E_INVALIDARG}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(buffer->SetCurrentLength(c.length), c.expected);
    if (c.expected == S_OK) {
      BYTE* data = nullptr;
      DWORD max_length = 0;
      DWORD current = 0;
      ASSERT_EQ(buffer->Lock(&data, &max_length, &current), S_OK);
      EXPECT_NE(data, nullptr);
      EXPECT_EQ(max_length, 1000u);
      EXPECT_EQ(current, c.length);
      ASSERT_EQ(buffer->Unlock(), S_OK);
    }
  }
}

// In NV12 the width in pixels is also the number of bytes in a row. Heights must be even for the
// row count to come out whole.
struct FrameSize {
  DWORD width;
  DWORD height;
};
constexpr FrameSize kFrameSizes[] = {{2, 2}, {64, 48}, {640, 480}, {1920, 1080}};

// NV12 has a full-height luma plane and a half-height plane of chroma pairs,
// each row `width` bytes: 1.5 times the height in rows.
DWORD Nv12Rows(const FrameSize& size) { return size.height * 3 / 2; }
// The packed size without row padding: 640x480 has 480 * 3 / 2 = 720 rows, so 640 * 720 = 460800
// bytes.
DWORD Nv12Length(const FrameSize& size) { return size.width * Nv12Rows(size); }
// The remainder keeps rows 256 apart distinct, which a plain cast to a byte would not: row 0 gives
// 0 and row 256 gives 5. Markers repeat every 251 rows.
BYTE RowMarker(DWORD row) { return static_cast<BYTE>(row % 251); }

// Checks that `packed` holds every row back to back, each filled with its marker.
void ExpectPackedRows(const BYTE* packed, const FrameSize& size) {
  for (DWORD row = 0; row < Nv12Rows(size); ++row) {
    for (DWORD x = 0; x < size.width; ++x) {
      // Stops at the first wrong byte instead of reporting thousands. A fatal assertion returns
      // from this helper alone, so the caller still goes on to unlock the buffer.
      ASSERT_EQ(packed[row * size.width + x], RowMarker(row)) << "row " << row << " x " << x;
    }
  }
}

TEST(MediaBufferTest, TwoDimensionalBufferOffersAScanLineView) {
  for (const FrameSize& size : kFrameSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    ComPtr<IMFMediaBuffer> buffer;
    // FALSE asks for a top-down image, so the first scan line has the lowest address and the pitch
    // is positive, as the check after Lock2D requires.
    ASSERT_EQ(MFCreate2DMediaBuffer(size.width, size.height, kNv12, FALSE, buffer.Put()), S_OK);
    ComPtr<IMF2DBuffer> view;
    ASSERT_EQ(buffer.As(&view), S_OK);

    DWORD contiguous = 0;
    ASSERT_EQ(view->GetContiguousLength(&contiguous), S_OK);
    EXPECT_EQ(contiguous, Nv12Length(size));
    DWORD max_length = 0;
    ASSERT_EQ(buffer->GetMaxLength(&max_length), S_OK);
    // The capacity may exceed the packed length, so only a lower bound is checked.
    EXPECT_GE(max_length, contiguous);

    // Write each row through the 2-D view with its own marker byte.
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(view->Lock2D(&scanline0, &pitch), S_OK);
    ASSERT_GE(pitch, static_cast<LONG>(size.width));
    for (DWORD row = 0; row < Nv12Rows(size); ++row) {
      // Steps by pitch but writes just width bytes, leaving any padding alone. The cast keeps the
      // offset signed and pointer-sized; LONG times DWORD would be computed as unsigned 32-bit.
      // The chroma rows follow the luma rows at the same pitch, so one loop covers both planes.
      std::memset(scanline0 + static_cast<std::ptrdiff_t>(pitch) * row, RowMarker(row), size.width);
    }
    ASSERT_EQ(view->Unlock2D(), S_OK);

    // Lock on a 2-D buffer hands out the contiguous form, whatever the pitch.
    BYTE* data = nullptr;
    DWORD locked_max = 0;
    ASSERT_EQ(buffer->Lock(&data, &locked_max, nullptr), S_OK);
    EXPECT_GE(locked_max, contiguous);
    ExpectPackedRows(data, size);
    ASSERT_EQ(buffer->Unlock(), S_OK);
  }
}

TEST(MediaBufferTest, TwoDimensionalBufferCopiesToAndFromTheContiguousForm) {
  if (zarn::testing::RunningOnWine()) {
    GTEST_SKIP() << "Wine departs from the documented IMF2DBuffer here: ContiguousCopyTo "
                    "and ContiguousCopyFrom return E_NOTIMPL";
  }
  for (const FrameSize& size : kFrameSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(size.width, size.height, kNv12, FALSE, buffer.Put()), S_OK);
    ComPtr<IMF2DBuffer> view;
    ASSERT_EQ(buffer.As(&view), S_OK);
    DWORD contiguous = 0;
    ASSERT_EQ(view->GetContiguousLength(&contiguous), S_OK);
    // Fatal because the vector below is sized from this value while the loop writes Nv12Rows rows
    // into it; a shorter length would overrun it.
    ASSERT_EQ(contiguous, Nv12Length(size));

    // In: packed rows land one per scan line of the 2-D view.
    std::vector<BYTE> packed(contiguous);
    for (DWORD row = 0; row < Nv12Rows(size); ++row) {
      std::memset(packed.data() + row * size.width, RowMarker(row), size.width);
    }
    ASSERT_EQ(view->ContiguousCopyFrom(packed.data(), contiguous), S_OK);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(view->Lock2D(&scanline0, &pitch), S_OK);
    for (DWORD row = 0; row < Nv12Rows(size); ++row) {
      const BYTE* line = scanline0 + static_cast<std::ptrdiff_t>(pitch) * row;
      // Checking the first and last byte of the line catches rows that landed shifted or were cut
      // short.
      ASSERT_EQ(line[0], RowMarker(row)) << "row " << row;
      ASSERT_EQ(line[size.width - 1], RowMarker(row)) << "row " << row;
    }
    ASSERT_EQ(view->Unlock2D(), S_OK);

    // Out: the rows come back packed, and nothing is written past the length.
    std::vector<BYTE> copy(contiguous + 16, kMarker);
    // The vector has 16 spare marker bytes, but the call is told only the packed length; the spare
    // bytes must survive.
    ASSERT_EQ(view->ContiguousCopyTo(copy.data(), contiguous), S_OK);
    ExpectPackedRows(copy.data(), size);
    for (std::size_t i = contiguous; i < copy.size(); ++i) EXPECT_EQ(copy[i], kMarker);
    // One byte too few is refused outright rather than answered with a partial copy.
    EXPECT_EQ(view->ContiguousCopyTo(copy.data(), contiguous - 1), E_INVALIDARG);
  }
}

TEST(SampleTest, TimeAndDurationAreUnsetUntilSet) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
  LONGLONG value = 0;
  // An unset time is an error, not zero, so a caller can tell it from a sample that starts at 0.
  EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
  ASSERT_EQ(sample->SetSampleTime(333333), S_OK);
  // A negative duration is stored and returned as it is; the sample does not check the range.
  ASSERT_EQ(sample->SetSampleDuration(-5), S_OK);
  ASSERT_EQ(sample->GetSampleTime(&value), S_OK);
  EXPECT_EQ(value, 333333);
  ASSERT_EQ(sample->GetSampleDuration(&value), S_OK);
  EXPECT_EQ(value, -5);
}

TEST(SampleTest, HoldsBuffersInOrder) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
  ComPtr<IMFMediaBuffer> buffers[] = {MemoryBuffer(10, 4, 1), MemoryBuffer(20, 7, 2),
                                      MemoryBuffer(5, 5, 3)};
  for (const auto& buffer : buffers) ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(i, buffer.Put()), S_OK);
    // Compares addresses: the sample hands back the very buffers it was given, not copies.
    EXPECT_EQ(buffer.Get(), buffers[i].Get()) << i;
  }
  ComPtr<IMFMediaBuffer> missing;
  EXPECT_EQ(sample->GetBufferByIndex(3, missing.Put()), E_INVALIDARG);

  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  // The sum of the current lengths, 4 + 7 + 5, not of the capacities, which would be 35.
  EXPECT_EQ(total, 16u);

  // Removal closes the gap: the buffer at index 2 moves to index 1, and with two left, index 2 is
  // out of range.
  ASSERT_EQ(sample->RemoveBufferByIndex(1), S_OK);
  ComPtr<IMFMediaBuffer> second;
  ASSERT_EQ(sample->GetBufferByIndex(1, second.Put()), S_OK);
  EXPECT_EQ(second.Get(), buffers[2].Get());
  EXPECT_EQ(sample->RemoveBufferByIndex(2), E_INVALIDARG);
  ASSERT_EQ(sample->RemoveAllBuffers(), S_OK);
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST(SampleTest, CopiesAndJoinsTheCurrentBytesOfItsBuffers) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
  ASSERT_EQ(sample->AddBuffer(MemoryBuffer(10, 3, 0x11).Get()), S_OK);
  ASSERT_EQ(sample->AddBuffer(MemoryBuffer(10, 2, 0x22).Get()), S_OK);
  const std::vector<BYTE> expected = {0x11, 0x11, 0x11, 0x22, 0x22};

  // Capacity 4 cannot take the 3 + 2 = 5 bytes in the sample, so the copy is refused.
  ComPtr<IMFMediaBuffer> small = MemoryBuffer(4, 0, kMarker);
  EXPECT_EQ(sample->CopyToBuffer(small.Get()), MF_E_BUFFERTOOSMALL);

  // What counts is the capacity of 8; the current length of 0 is no obstacle, and the copy raises
  // it to 5. The last three bytes keep their marker.
  ComPtr<IMFMediaBuffer> target = MemoryBuffer(8, 0, kMarker);
  ASSERT_EQ(sample->CopyToBuffer(target.Get()), S_OK);
  BYTE* data = nullptr;
  DWORD current = 0;
  ASSERT_EQ(target->Lock(&data, nullptr, &current), S_OK);
  EXPECT_EQ(current, 5u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 5), expected);
  EXPECT_EQ(std::vector<BYTE>(data + 5, data + 8), std::vector<BYTE>(3, kMarker));
  ASSERT_EQ(target->Unlock(), S_OK);

  ComPtr<IMFMediaBuffer> joined;
  // Unlike CopyToBuffer, this changes the sample itself, as the buffer count below shows.
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.Put()), S_OK);
  ASSERT_EQ(joined->Lock(&data, nullptr, &current), S_OK);
  EXPECT_EQ(current, 5u);
  EXPECT_EQ(std::vector<BYTE>(data, data + current), expected);
  ASSERT_EQ(joined->Unlock(), S_OK);
  // The joined buffer replaced the two it was made of.
  DWORD count = 0;
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
