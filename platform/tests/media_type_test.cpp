// Media types, stream descriptors and presentation descriptors as Media
// Foundation documents them: type comparison, the handler's list and current
// type, and stream selection that a clone keeps apart from its original.
#include <gtest/gtest.h>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace {

using zarn::ComPtr;

// Checks media types, stream descriptors and presentation descriptors, mostly by building types
// with VideoType and comparing attributes rather than addresses. Type comparison is tested by
// changing one thing in one of two equal types and reading the result and flags. The
// StreamDescriptorTest fixture builds a fresh descriptor with two types and its handler for each
// test, so one test's current type or selection cannot reach another. This constant is a subtype
// that VideoType does not use, for the cases that need a mismatch.
constexpr GUID kSubtypeOther{
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Stands for any major type other than video, to make the handler refuse a type.
constexpr GUID kMajorTypeOther{
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'auds'

// Packs two values the way Media Foundation stores frame sizes and rates: width or numerator in
// the upper half. Pack(640, 480) is 0x00000280000001E0. The cast has to come before the shift,
// since shifting a 32-bit value by 32 is undefined.
UINT64 Pack(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

// Each call makes a new object, so two results with the same size are equal by attributes but not
// by address.
ComPtr<IMFMediaType> VideoType(UINT32 width, UINT32 height) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.Put()), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
  EXPECT_EQ(type->SetUINT64(MF_MT_FRAME_SIZE, Pack(width, height)), S_OK);
  EXPECT_EQ(type->SetUINT64(MF_MT_FRAME_RATE, Pack(30, 1)), S_OK);
  return type;
}

TEST(MediaTypeTest, MajorTypeComesFromTheMajorTypeAttribute) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
  GUID major{};
  // A new type has no attributes, and the missing major type is reported as an error rather than
  // as an empty GUID.
  EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  ASSERT_EQ(type->GetMajorType(&major), S_OK);
  EXPECT_TRUE(major == MFMediaType_Video);
}

TEST(MediaTypeTest, IndependentSamplesMeanUncompressed) {
  ComPtr<IMFMediaType> type = VideoType(640, 480);
  ASSERT_EQ(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE), S_OK);
  // Starts as TRUE so that the expected FALSE must come from the call.
  BOOL compressed = TRUE;
  ASSERT_EQ(type->IsCompressedFormat(&compressed), S_OK);
  EXPECT_FALSE(compressed);
}

TEST(MediaTypeTest, IsEqualReportsHowTwoTypesDiffer) {
  // The flags are plain int macros in the Windows headers: work in DWORD.
  constexpr DWORD kMajor = MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
  constexpr DWORD kFormatTypes = MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
  constexpr DWORD kFormatData = MF_MEDIATYPE_EQUAL_FORMAT_DATA;
  constexpr DWORD kUserData = MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  constexpr DWORD kAll = kMajor | kFormatTypes | kFormatData | kUserData;
  enum class Change { kNone, kFrameSize, kSubtype, kExtraAttribute, kAddUserData };
  struct Case {
    const char* name;
    Change change;
    HRESULT expected_result;
    DWORD expected_flags;
  };
  // The result is S_OK only where all four flags are set. The subtype case loses two flags because
  // the subtype is also one of the compared attributes. User data has its own flag, so adding it
  // leaves the format data flag set.
  const Case cases[] = {
      {"same attributes", Change::kNone, S_OK, kAll},
      {"other frame size", Change::kFrameSize, S_FALSE, kAll & ~kFormatData},
      {"other subtype", Change::kSubtype, S_FALSE, kAll & ~(kFormatTypes | kFormatData)},
      {"one more attribute (a subset still matches)", Change::kExtraAttribute, S_OK, kAll},
      {"user data on one side only", Change::kAddUserData, S_FALSE, kAll & ~kUserData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both types are rebuilt for each case and only theirs is changed, so ours is the side whose
    // attributes must be found in the other.
    ComPtr<IMFMediaType> ours = VideoType(640, 480);
    ComPtr<IMFMediaType> theirs = VideoType(640, 480);
    switch (c.change) {
      case Change::kNone: break;
      case Change::kFrameSize:
        ASSERT_EQ(theirs->SetUINT64(MF_MT_FRAME_SIZE, Pack(320, 240)), S_OK);
        break;
      case Change::kSubtype: ASSERT_EQ(theirs->SetGUID(MF_MT_SUBTYPE, kSubtypeOther), S_OK); break;
      case Change::kExtraAttribute:
        ASSERT_EQ(theirs->SetUINT32(MF_MT_INTERLACE_MODE, 2), S_OK);
        break;
      case Change::kAddUserData: {
        const UINT8 data[] = {1, 2, 3};
        ASSERT_EQ(theirs->SetBlob(MF_MT_USER_DATA, data, sizeof(data)), S_OK);
        break;
      }
    }
    DWORD flags = 0;
    // S_FALSE is a success code, so the exact result is compared; a SUCCEEDED check could not tell
    // a match from a difference.
    EXPECT_EQ(ours->IsEqual(theirs.Get(), &flags), c.expected_result);
    EXPECT_EQ(flags, c.expected_flags);
  }
}

TEST(MediaTypeTest, IsEqualNeedsAMajorTypeOnBothSides) {
  ComPtr<IMFMediaType> ours = VideoType(640, 480);
  ComPtr<IMFMediaType> theirs;
  ASSERT_EQ(MFCreateMediaType(theirs.Put()), S_OK);
  DWORD flags = 0;
  // With no major type on one side the comparison is an error, not a plain S_FALSE.
  EXPECT_EQ(ours->IsEqual(theirs.Get(), &flags), E_INVALIDARG);
}

// Builds a descriptor with identifier 7 that offers 1920x1080 at index 0 and 1280x720 at index 1,
// plus the handler taken from it. The tests rely on this order. A fatal failure in SetUp keeps the
// test body from running, so the bodies can use the members without checking them.
class StreamDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types_[0] = VideoType(1920, 1080);
    types_[1] = VideoType(1280, 720);
    // The creation call takes an array of plain interface pointers; types_ keeps its own
    // references for later comparison.
    IMFMediaType* raw[] = {types_[0].Get(), types_[1].Get()};
    ASSERT_EQ(MFCreateStreamDescriptor(7, 2, raw, descriptor_.Put()), S_OK);
    ASSERT_EQ(descriptor_->GetMediaTypeHandler(handler_.Put()), S_OK);
  }

  ComPtr<IMFMediaType> types_[2];
  ComPtr<IMFStreamDescriptor> descriptor_;
  ComPtr<IMFMediaTypeHandler> handler_;
};

TEST_F(StreamDescriptorTest, KeepsItsIdentifierAndAttributes) {
  DWORD identifier = 0;
  ASSERT_EQ(descriptor_->GetStreamIdentifier(&identifier), S_OK);
  EXPECT_EQ(identifier, 7u);
  ASSERT_EQ(descriptor_->SetUINT32(MF_DEVICESTREAM_IMAGE_STREAM, FALSE), S_OK);
  UINT32 value = 1;
  ASSERT_EQ(descriptor_->GetUINT32(MF_DEVICESTREAM_IMAGE_STREAM, &value), S_OK);
  EXPECT_EQ(value, 0u);
}

TEST_F(StreamDescriptorTest, HandlerListsTheTypesItWasGiven) {
  DWORD count = 0;
  ASSERT_EQ(handler_->GetMediaTypeCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(handler_->GetMediaTypeByIndex(i, type.Put()), S_OK);
    DWORD flags = 0;
    // Compares attributes, so the test does not depend on whether the handler returns the same
    // objects.
    EXPECT_EQ(type->IsEqual(types_[i].Get(), &flags), S_OK);
  }
  ComPtr<IMFMediaType> past_the_end;
  // count is the first index past the end. It has its own error code, so a caller can walk the
  // list until MF_E_NO_MORE_TYPES.
  EXPECT_EQ(handler_->GetMediaTypeByIndex(count, past_the_end.Put()), MF_E_NO_MORE_TYPES);

  GUID major{};
  // The major type is available although no current type has been set.
  ASSERT_EQ(handler_->GetMajorType(&major), S_OK);
  EXPECT_TRUE(major == MFMediaType_Video);
}

TEST_F(StreamDescriptorTest, CurrentTypeIsUnsetUntilSet) {
  ComPtr<IMFMediaType> current;
  // Offering types does not choose one: there is no current type before SetCurrentMediaType, not
  // even the first in the list.
  EXPECT_EQ(handler_->GetCurrentMediaType(current.Put()), MF_E_NOT_INITIALIZED);
  ASSERT_EQ(handler_->SetCurrentMediaType(types_[1].Get()), S_OK);
  ASSERT_EQ(handler_->GetCurrentMediaType(current.Put()), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(current->IsEqual(types_[1].Get(), &flags), S_OK);
}

// The handler supports the types it was given and refuses other formats. How
// closely a type of an offered format must match is not documented for this
// handler (Wine accepts a frame size that is not offered; ours refuses it), so
// only the format is asked about here.
TEST_F(StreamDescriptorTest, SupportsOfferedTypesAndRefusesOtherFormats) {
  // The type asked about is a new object, so support is decided by its attributes. The second
  // argument is optional and may be null.
  EXPECT_EQ(handler_->IsMediaTypeSupported(VideoType(1280, 720).Get(), nullptr), S_OK);
  ComPtr<IMFMediaType> closest;
  EXPECT_EQ(handler_->IsMediaTypeSupported(VideoType(1920, 1080).Get(), closest.Put()), S_OK);
  EXPECT_EQ(closest.Get(), nullptr) << "a supported type needs no suggestion";

  // Each refused type differs from an offered one in a single attribute, so each refusal has one
  // cause.
  ComPtr<IMFMediaType> other_subtype = VideoType(1280, 720);
  ASSERT_EQ(other_subtype->SetGUID(MF_MT_SUBTYPE, kSubtypeOther), S_OK);
  ComPtr<IMFMediaType> other_major_type = VideoType(1280, 720);
  ASSERT_EQ(other_major_type->SetGUID(MF_MT_MAJOR_TYPE, kMajorTypeOther), S_OK);
  for (IMFMediaType* refused : {other_subtype.Get(), other_major_type.Get()}) {
    EXPECT_EQ(handler_->IsMediaTypeSupported(refused, nullptr), MF_E_INVALIDMEDIATYPE);
    // A refusal may suggest a close type; any it suggests is one the handler supports.
    ComPtr<IMFMediaType> suggested;
    EXPECT_EQ(handler_->IsMediaTypeSupported(refused, suggested.Put()), MF_E_INVALIDMEDIATYPE);
    if (suggested) {
      EXPECT_EQ(handler_->IsMediaTypeSupported(suggested.Get(), nullptr), S_OK);
    }
  }
}

TEST_F(StreamDescriptorTest, PresentationSelectionBelongsToEachClone) {
  IMFStreamDescriptor* streams[] = {descriptor_.Get()};
  ComPtr<IMFPresentationDescriptor> original;
  ASSERT_EQ(MFCreatePresentationDescriptor(1, streams, original.Put()), S_OK);
  // The frame rate key serves here as a slot for a number, to see whether attributes are copied
  // too.
  ASSERT_EQ(original->SetUINT64(MF_MT_FRAME_RATE, 5), S_OK);
  DWORD count = 0;
  ASSERT_EQ(original->GetStreamDescriptorCount(&count), S_OK);
  ASSERT_EQ(count, 1u);

  // Selected explicitly before cloning, so the test assumes nothing about the initial selection.
  ASSERT_EQ(original->SelectStream(0), S_OK);
  ComPtr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(original->Clone(clone.Put()), S_OK);

  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> stream;
  ASSERT_EQ(clone->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  EXPECT_TRUE(selected) << "a clone starts with the original's selection";
  // The clone shares the stream descriptor object with the original; what it keeps apart is the
  // selection and the attributes.
  EXPECT_EQ(stream.Get(), descriptor_.Get());
  UINT64 attribute = 0;
  ASSERT_EQ(clone->GetUINT64(MF_MT_FRAME_RATE, &attribute), S_OK);
  EXPECT_EQ(attribute, 5u);

  ASSERT_EQ(clone->DeselectStream(0), S_OK);
  ASSERT_EQ(original->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  EXPECT_TRUE(selected) << "deselecting in the clone left the original alone";
  ASSERT_EQ(clone->GetStreamDescriptorByIndex(0, &selected, stream.Put()), S_OK);
  EXPECT_FALSE(selected);
  // The same check for attributes: the clone's 6 must not replace the original's 5.
  ASSERT_EQ(clone->SetUINT64(MF_MT_FRAME_RATE, 6), S_OK);
  ASSERT_EQ(original->GetUINT64(MF_MT_FRAME_RATE, &attribute), S_OK);
  EXPECT_EQ(attribute, 5u);

  // With one stream, index 1 is the first out of range.
  EXPECT_EQ(original->SelectStream(1), E_INVALIDARG);
  EXPECT_EQ(original->DeselectStream(1), E_INVALIDARG);
  EXPECT_EQ(original->GetStreamDescriptorByIndex(1, &selected, stream.Put()), E_INVALIDARG);
}

}  // namespace
