// The attribute store as Media Foundation documents it: typed values, result
// codes for missing keys, wrong types and short buffers, comparison, copying
// and locking.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/tests/probe.h"
#include "platform/tests/running_on_wine.h"

namespace {

using zarn::ComPtr;

// The four keys share their first fifteen bytes and differ in the last one. A store that compared
// or hashed just part of the GUID would mix them up, and the count, enumeration and missing-key
// checks below would show it.
constexpr GUID kKeyA{0x1d6b7e10, 0x50a1, 0x4c0e, {0x9a, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05, 0xa1}};
constexpr GUID kKeyB{0x1d6b7e10, 0x50a1, 0x4c0e, {0x9a, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05, 0xb2}};
constexpr GUID kKeyC{0x1d6b7e10, 0x50a1, 0x4c0e, {0x9a, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05, 0xc3}};
constexpr GUID kKeyD{0x1d6b7e10, 0x50a1, 0x4c0e, {0x9a, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05, 0xd4}};
constexpr GUID kValueGuid{
    0x7a0c4d55, 0x3e2b, 0x4f61, {0x8c, 0x90, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
// Starts with a zero byte and holds a 0xff, so a store that treated a blob as null-terminated
// text, or passed it through a character conversion, would not give these seven bytes back.
constexpr UINT8 kBytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xff, 0x7e};
// 13 characters and a terminator, 14 array elements. The last character lies outside ASCII, so a
// store that narrowed its text would be caught.
constexpr wchar_t kText[] = L"Zarn camera \u00e9";
// Fills blob buffers before a read. The value does not occur in kBytes, so a stored byte written
// where none belongs shows up as a change.
constexpr UINT8 kMarker = 0xCD;

// The 4 is just the initial capacity; a store grows past it. EXPECT rather than ASSERT, because
// ASSERT returns without a value and so cannot be used in a function that returns one.
ComPtr<IMFAttributes> NewStore() {
  ComPtr<IMFAttributes> store;
  EXPECT_EQ(MFCreateAttributes(store.Put(), 4), S_OK);
  return store;
}

// One value of each attribute type, set through its typed setter.
enum class Kind { kUint32, kUint64, kDouble, kGuid, kString, kBlob, kUnknown };
// The tests loop over this list, not over the enum: a new kind must be added here as well as to
// the switches below, or it goes untested without a word.
constexpr Kind kKinds[] = {Kind::kUint32, Kind::kUint64, Kind::kDouble, Kind::kGuid,
                           Kind::kString, Kind::kBlob,   Kind::kUnknown};

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kUint32: return "UINT32";
    case Kind::kUint64: return "UINT64";
    case Kind::kDouble: return "double";
    case Kind::kGuid: return "GUID";
    case Kind::kString: return "string";
    case Kind::kBlob: return "blob";
    case Kind::kUnknown: return "IUnknown";
  }
  return "?";
}

// The type that GetItemType must report after SetValue has stored `kind`. The return after the
// switch is reached just for a value outside the enumerators.
MF_ATTRIBUTE_TYPE TypeOf(Kind kind) {
  switch (kind) {
    case Kind::kUint32: return MF_ATTRIBUTE_UINT32;
    case Kind::kUint64: return MF_ATTRIBUTE_UINT64;
    case Kind::kDouble: return MF_ATTRIBUTE_DOUBLE;
    case Kind::kGuid: return MF_ATTRIBUTE_GUID;
    case Kind::kString: return MF_ATTRIBUTE_STRING;
    case Kind::kBlob: return MF_ATTRIBUTE_BLOB;
    case Kind::kUnknown: return MF_ATTRIBUTE_IUNKNOWN;
  }
  return MF_ATTRIBUTE_UINT32;
}

// Stores the fixed sample value of `kind`; GetAndCheck expects the same literals, so the two must
// change together. `object` is used for kUnknown alone, so callers that store another kind may
// pass null. The 64-bit sample has different halves, which exposes truncation or swapped words,
// and -2.5 is exact in binary, so comparing it with == is sound.
HRESULT SetValue(IMFAttributes* store, REFGUID key, Kind kind, IUnknown* object) {
  switch (kind) {
    case Kind::kUint32: return store->SetUINT32(key, 0xFEEDBEEFu);
    case Kind::kUint64: return store->SetUINT64(key, 0x0123456789ABCDEFull);
    case Kind::kDouble: return store->SetDouble(key, -2.5);
    case Kind::kGuid: return store->SetGUID(key, kValueGuid);
    case Kind::kString: return store->SetString(key, kText);
    case Kind::kBlob: return store->SetBlob(key, kBytes, sizeof(kBytes));
    case Kind::kUnknown: return store->SetUnknown(key, object);
  }
  return E_FAIL;
}

// Calls the typed getter of `kind` and reports its result; on success checks the value.
HRESULT GetAndCheck(IMFAttributes* store, REFGUID key, Kind kind, IUnknown* object) {
  // Stays E_FAIL if no case matches, so an unhandled kind cannot pass for success. The cases
  // compare values only after a successful call, which lets the tests for missing keys and wrong
  // types use this same function to collect the error code.
  HRESULT hr = E_FAIL;
  switch (kind) {
    case Kind::kUint32: {
      UINT32 value = 0;
      hr = store->GetUINT32(key, &value);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(value, 0xFEEDBEEFu);
      }
      break;
    }
    case Kind::kUint64: {
      UINT64 value = 0;
      hr = store->GetUINT64(key, &value);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(value, 0x0123456789ABCDEFull);
      }
      break;
    }
    case Kind::kDouble: {
      double value = 0;
      hr = store->GetDouble(key, &value);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(value, -2.5);
      }
      break;
    }
    case Kind::kGuid: {
      GUID value{};
      hr = store->GetGUID(key, &value);
      if (SUCCEEDED(hr)) {
        EXPECT_TRUE(value == kValueGuid);
      }
      break;
    }
    case Kind::kString: {
      LPWSTR value = nullptr;
      UINT32 length = 0;
      hr = store->GetAllocatedString(key, &value, &length);
      if (SUCCEEDED(hr)) {
        // The text must be null-terminated for this conversion, while the reported length leaves
        // the terminator out: 13 for kText.
        EXPECT_EQ(std::wstring(value), std::wstring(kText));
        EXPECT_EQ(length, std::wcslen(kText));
        // The getter allocates the copy with the COM task allocator and hands it over, so it must
        // be freed here with the matching call.
        CoTaskMemFree(value);
      }
      break;
    }
    case Kind::kBlob: {
      UINT8* value = nullptr;
      UINT32 size = 0;
      hr = store->GetAllocatedBlob(key, &value, &size);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(std::vector<UINT8>(value, value + size),
                  std::vector<UINT8>(std::begin(kBytes), std::end(kBytes)));
        CoTaskMemFree(value);
      }
      break;
    }
    case Kind::kUnknown: {
      // Lives in this block, so the reference that GetUnknown adds is given back before the caller
      // counts the probe's references.
      ComPtr<IUnknown> value;
      hr = store->GetUnknown(key, IidOf<IUnknown>(), value.PutVoid());
      if (SUCCEEDED(hr)) {
        // Comparing addresses is valid because COM requires an object to answer a query for
        // IUnknown with the same pointer each time.
        EXPECT_EQ(value.Get(), object);
      }
      break;
    }
  }
  return hr;
}

// One key serves for all seven kinds, so from the second round on a set replaces a value of
// another type. The store must then change the type along with the value and, when the old value
// was a string or blob, let go of its memory.
TEST(AttributesTest, EachTypeRoundTripsThroughItsSetterAndGetter) {
  zarn::testing::Probe probe;
  {
    ComPtr<IMFAttributes> store = NewStore();
    for (Kind kind : kKinds) {
      SCOPED_TRACE(Name(kind));
      ASSERT_EQ(SetValue(store.Get(), kKeyA, kind, &probe), S_OK);
      MF_ATTRIBUTE_TYPE type{};
      ASSERT_EQ(store->GetItemType(kKeyA, &type), S_OK);
      EXPECT_EQ(type, TypeOf(kind));
      EXPECT_EQ(GetAndCheck(store.Get(), kKeyA, kind, &probe), S_OK);
      // A key set again holds the new value, not a second item.
      UINT32 count = 0;
      ASSERT_EQ(store->GetCount(&count), S_OK);
      EXPECT_EQ(count, 1u);
    }
  }
  // Counted after the inner scope has destroyed the store. The probe is declared outside that
  // scope because the store holds a reference to it and must go first.
  EXPECT_EQ(probe.References(), 0u);
}

// Tries each of the 7 stored kinds with the 6 other getters, 42 pairs. The store must not convert:
// a UINT32 asked for as UINT64 is refused, although it would fit.
TEST(AttributesTest, TypedGetterOfAnotherTypeFailsWithInvalidType) {
  zarn::testing::Probe probe;
  {
    ComPtr<IMFAttributes> store = NewStore();
    for (Kind stored : kKinds) {
      ASSERT_EQ(SetValue(store.Get(), kKeyA, stored, &probe), S_OK);
      for (Kind asked : kKinds) {
        if (asked == stored) continue;
        SCOPED_TRACE(std::string(Name(asked)) + " asked of " + Name(stored));
        EXPECT_EQ(GetAndCheck(store.Get(), kKeyA, asked, &probe), MF_E_INVALIDTYPE);
      }
    }
  }
  EXPECT_EQ(probe.References(), 0u);
}

TEST(AttributesTest, MissingKeyFailsWithAttributeNotFound) {
  ComPtr<IMFAttributes> store = NewStore();
  // Another key is present, so a lookup that ignored the key and took whatever item it found would
  // fail here; an empty store would hide that.
  ASSERT_EQ(store->SetUINT32(kKeyB, 1), S_OK);
  for (Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    // Null will do for the object, since the lookup is expected to fail before it is compared.
    EXPECT_EQ(GetAndCheck(store.Get(), kKeyA, kind, nullptr), MF_E_ATTRIBUTENOTFOUND);
  }
  MF_ATTRIBUTE_TYPE type{};
  EXPECT_EQ(store->GetItemType(kKeyA, &type), MF_E_ATTRIBUTENOTFOUND);
  UINT32 size = 0;
  EXPECT_EQ(store->GetStringLength(kKeyA, &size), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->GetBlobSize(kKeyA, &size), MF_E_ATTRIBUTENOTFOUND);
  PROPVARIANT value;
  PropVariantInit(&value);
  EXPECT_EQ(store->GetItem(kKeyA, &value), MF_E_ATTRIBUTENOTFOUND);
}

// A null value pointer asks just whether the key exists. Later tests use this form as their
// presence check, so they depend on what is tested here.
TEST(AttributesTest, GetItemWithoutValueOnlyTestsPresence) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetUINT32(kKeyA, 7), S_OK);
  EXPECT_EQ(store->GetItem(kKeyA, nullptr), S_OK);
  EXPECT_EQ(store->GetItem(kKeyB, nullptr), MF_E_ATTRIBUTENOTFOUND);
}

TEST(AttributesTest, GetItemGivesTheCallerItsOwnCopy) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetString(kKeyA, kText), S_OK);
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(store->GetItem(kKeyA, &value), S_OK);
  // Checked with ASSERT before pwszVal is read: the value is a union, and with another type its
  // bytes would not be a string pointer.
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_EQ(std::wstring(value.pwszVal), std::wstring(kText));
  // Spoils the returned copy, then PropVariantClear frees it. If the store had handed out its own
  // buffer, the last check would find changed or freed text.
  value.pwszVal[0] = L'X';
  EXPECT_EQ(PropVariantClear(&value), S_OK);
  EXPECT_EQ(GetAndCheck(store.Get(), kKeyA, Kind::kString, nullptr), S_OK);
}

TEST(AttributesTest, SetItemStoresAttributeTypesAndRejectsOthers) {
  ComPtr<IMFAttributes> store = NewStore();
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI8;
  value.uhVal.QuadPart = 42;
  ASSERT_EQ(store->SetItem(kKeyA, value), S_OK);
  UINT64 read = 0;
  ASSERT_EQ(store->GetUINT64(kKeyA, &read), S_OK);
  EXPECT_EQ(read, 42u);

  // VT_I8 is the signed sibling of VT_UI8, accepted above, and has the same 64-bit size: the store
  // must go by the type tag, not by the size of the payload.
  constexpr VARTYPE kNotAttributeTypes[] = {VT_EMPTY, VT_I8};
  for (VARTYPE type : kNotAttributeTypes) {
    SCOPED_TRACE(type);
    PropVariantInit(&value);
    value.vt = type;
    EXPECT_EQ(store->SetItem(kKeyB, value), MF_E_INVALIDTYPE);
  }

  // A rejected value is not stored: the store holds values of the attribute
  // types only, and the one item set above is all there is.
  if (zarn::testing::RunningOnWine()) {
    // GTEST_SKIP returns from the test, so it stands after the checks that hold on Wine too; a
    // failure in those is still reported.
    GTEST_SKIP() << "Wine departs from the documented SetItem here: it rejects the "
                    "type with MF_E_INVALIDTYPE but still adds the key, holding VT_EMPTY";
  }
  EXPECT_EQ(store->GetItem(kKeyB, nullptr), MF_E_ATTRIBUTENOTFOUND);
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST(AttributesTest, StringGettersCountCharactersWithoutTheTerminator) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetString(kKeyA, kText), S_OK);
  ASSERT_EQ(store->SetString(kKeyB, L""), S_OK);
  // 13 for kText. The cases below therefore offer buffers of 14, 18, 13 and 1 characters, and the
  // first two are large enough.
  const UINT32 length = static_cast<UINT32>(std::wcslen(kText));

  UINT32 reported = 0;
  ASSERT_EQ(store->GetStringLength(kKeyA, &reported), S_OK);
  EXPECT_EQ(reported, length);
  ASSERT_EQ(store->GetStringLength(kKeyB, &reported), S_OK);
  EXPECT_EQ(reported, 0u);

  struct Case {
    const char* name;
    UINT32 buffer_size;
    HRESULT expected;
  };
  const Case cases[] = {
      {"exact, with room for the terminator", length + 1, S_OK},
      {"larger than needed", length + 5, S_OK},
      {"no room for the terminator", length, E_NOT_SUFFICIENT_BUFFER},
      {"one character", 1, E_NOT_SUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is really 21 characters, more than the largest size claimed (18), so an overrun
    // lands in memory the test owns and can inspect.
    std::vector<wchar_t> buffer(length + 8, static_cast<wchar_t>(0x2A2A));
    // A value no call here could report, so a success that leaves the length unset is noticed.
    reported = 12345;
    EXPECT_EQ(store->GetString(kKeyA, buffer.data(), c.buffer_size, &reported), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(std::wstring(buffer.data()), std::wstring(kText));
      EXPECT_EQ(reported, length);
    }
    // Nothing is written past the size the caller gave.
    for (std::size_t i = c.buffer_size; i < buffer.size(); ++i) {
      // The scan starts at the claimed size, not at the end of the text: within the size it was
      // given, the call may write what it likes, even when it fails.
      EXPECT_EQ(buffer[i], static_cast<wchar_t>(0x2A2A)) << "at " << i;
    }
  }

  // The length out-parameter may be left out.
  std::vector<wchar_t> buffer(length + 1);
  EXPECT_EQ(store->GetString(kKeyA, buffer.data(), length + 1, nullptr), S_OK);

  LPWSTR allocated = nullptr;
  ASSERT_EQ(store->GetAllocatedString(kKeyB, &allocated, &reported), S_OK);
  EXPECT_EQ(reported, 0u);
  // An empty string still comes back as an allocated block holding its terminator, not as null,
  // and must be freed like a longer one.
  EXPECT_EQ(allocated[0], L'\0');
  CoTaskMemFree(allocated);
}

TEST(AttributesTest, BlobGettersCopyExactlyTheStoredBytes) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetBlob(kKeyA, kBytes, sizeof(kBytes)), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(store->GetBlobSize(kKeyA, &size), S_OK);
  EXPECT_EQ(size, sizeof(kBytes));

  struct Case {
    const char* name;
    UINT32 buffer_size;
    HRESULT expected;
  };
  // 7 bytes. Blobs have no terminator, so a buffer of exactly this size is enough, where a string
  // needs one element more.
  constexpr UINT32 kSize = sizeof(kBytes);
  const Case cases[] = {
      {"exact", kSize, S_OK},
      {"larger", kSize + 3, S_OK},
      {"one byte short", kSize - 1, E_NOT_SUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UINT8> buffer(kSize + 8, kMarker);
    size = 0;
    EXPECT_EQ(store->GetBlob(kKeyA, buffer.data(), c.buffer_size, &size), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(size, kSize);
      EXPECT_EQ(std::vector<UINT8>(buffer.begin(), buffer.begin() + kSize),
                std::vector<UINT8>(std::begin(kBytes), std::end(kBytes)));
    }
    // Stricter than the string test. After a success nothing past the blob itself may change: with
    // a claimed size of 10, bytes 7 to 9 must keep the marker too. After a failure only the bytes
    // past the claimed size, from 6 on, are checked.
    const std::size_t untouched_from = c.expected == S_OK ? kSize : c.buffer_size;
    for (std::size_t i = untouched_from; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kMarker) << "at " << i;
    }
  }
}

TEST(AttributesTest, UnknownIsHeldByReferenceAndAnswersQueryInterface) {
  zarn::testing::Probe probe;
  {
    ComPtr<IMFAttributes> store = NewStore();
    ASSERT_EQ(store->SetUnknown(kKeyA, &probe), S_OK);
    // At least one, not exactly one: how many references the store takes is its own affair, as
    // long as it gives them all back.
    EXPECT_GE(probe.References(), 1u);

    // The probe does not offer IMFAttributes, so the store must pass on the refusal of
    // QueryInterface and leave the pointer null, not hand out the object under the wrong type.
    ComPtr<IMFAttributes> wrong;
    EXPECT_EQ(store->GetUnknown(kKeyA, IidOf<IMFAttributes>(), wrong.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(wrong);

    ASSERT_EQ(store->DeleteItem(kKeyA), S_OK);
    // Deleting must release at once, not when the store goes. The object is then set again so that
    // the store's own destruction has a reference to give back.
    EXPECT_EQ(probe.References(), 0u);
    ASSERT_EQ(store->SetUnknown(kKeyA, &probe), S_OK);
  }
  // Releasing the store releases what it held.
  EXPECT_EQ(probe.References(), 0u);
}

TEST(AttributesTest, EnumerationVisitsEveryItemOnce) {
  ComPtr<IMFAttributes> store = NewStore();
  const GUID keys[] = {kKeyA, kKeyB, kKeyC};
  // Values 100, 101 and 102 tie each item to its key, so an enumeration that paired a key with
  // another item's value would fail.
  for (UINT32 i = 0; i < 3; ++i) ASSERT_EQ(store->SetUINT32(keys[i], 100 + i), S_OK);

  // Index positions hold only while the store does not change, so the count and the walk belong
  // under one lock, paired with the UnlockStore below.
  ASSERT_EQ(store->LockStore(), S_OK);
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  std::vector<bool> seen(3, false);
  for (UINT32 index = 0; index < count; ++index) {
    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(store->GetItemByIndex(index, &key, &value), S_OK);
    ASSERT_EQ(value.vt, VT_UI4);
    // The order of enumeration is not assumed: the key is looked up among the three, and `seen`
    // catches repeats here and omissions at the end.
    for (UINT32 i = 0; i < 3; ++i) {
      if (key == keys[i]) {
        EXPECT_FALSE(seen[i]) << "key " << i << " twice";
        EXPECT_EQ(value.ulVal, 100 + i);
        seen[i] = true;
      }
    }
    PropVariantClear(&value);
  }
  GUID key{};
  PROPVARIANT value;
  PropVariantInit(&value);
  // The count itself, 3, is the first index out of range, since indexes run from 0 to 2.
  EXPECT_EQ(store->GetItemByIndex(count, &key, &value), E_INVALIDARG);
  ASSERT_EQ(store->UnlockStore(), S_OK);
  EXPECT_EQ(seen, std::vector<bool>(3, true));
}

// Deletes the middle of three items of different types, so that both neighbours can be checked for
// survival, then empties the store.
TEST(AttributesTest, DeleteRemovesOneOrAllItems) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetUINT32(kKeyA, 1), S_OK);
  ASSERT_EQ(store->SetString(kKeyB, kText), S_OK);
  ASSERT_EQ(store->SetBlob(kKeyC, kBytes, sizeof(kBytes)), S_OK);

  ASSERT_EQ(store->DeleteItem(kKeyB), S_OK);
  UINT32 count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(store->GetItem(kKeyB, nullptr), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->GetItem(kKeyA, nullptr), S_OK);
  EXPECT_EQ(store->GetItem(kKeyC, nullptr), S_OK);

  ASSERT_EQ(store->DeleteAllItems(), S_OK);
  ASSERT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store->GetItem(kKeyA, nullptr), MF_E_ATTRIBUTENOTFOUND);
}

TEST(AttributesTest, CompareItemMatchesTypeAndValue) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetUINT32(kKeyA, 5), S_OK);
  ASSERT_EQ(store->SetString(kKeyB, kText), S_OK);

  PROPVARIANT five;
  PropVariantInit(&five);
  five.vt = VT_UI4;
  five.ulVal = 5;
  PROPVARIANT six = five;
  six.ulVal = 6;
  PROPVARIANT five_wide;
  PropVariantInit(&five_wide);
  five_wide.vt = VT_UI8;
  five_wide.uhVal.QuadPart = 5;
  // A separate, writable copy: pwszVal is a non-const pointer, and equal text at another address
  // shows that the store compares characters, not pointers. `text` must not go to
  // PropVariantClear, which would try to free this stack array.
  wchar_t same_text[std::size(kText)];
  std::wmemcpy(same_text, kText, std::size(kText));
  PROPVARIANT text;
  PropVariantInit(&text);
  text.vt = VT_LPWSTR;
  text.pwszVal = same_text;

  struct Case {
    const char* name;
    GUID key;
    const PROPVARIANT* value;
    BOOL expected;
  };
  const Case cases[] = {
      {"same value", kKeyA, &five, TRUE},
      {"other value", kKeyA, &six, FALSE},
      {"same number, other type", kKeyA, &five_wide, FALSE},
      {"string with equal text at another address", kKeyB, &text, TRUE},
      {"missing key", kKeyC, &five, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that returns S_OK without writing
    // its result fails. A missing key is such an S_OK case: it answers FALSE and is not an error.
    BOOL result = !c.expected;
    EXPECT_EQ(store->CompareItem(c.key, *c.value, &result), S_OK);
    EXPECT_EQ(result, c.expected);
  }
}

struct Item {
  const GUID* key;
  UINT32 value;
};

// Builds a store of UINT32 items, added in the order listed. A failed set is reported but does not
// stop the build, as ASSERT cannot be used in a function that returns a value.
ComPtr<IMFAttributes> StoreOf(const std::vector<Item>& items) {
  ComPtr<IMFAttributes> store = NewStore();
  for (const Item& item : items) EXPECT_EQ(store->SetUINT32(*item.key, item.value), S_OK);
  return store;
}

TEST(AttributesTest, CompareFollowsEachMatchType) {
  struct Case {
    const char* name;
    std::vector<Item> ours;
    std::vector<Item> theirs;
    // Expected answers, in the order of the match types in `expectations`: all of our items are in
    // theirs, all of theirs are in ours, both hold the same items, the keys they share have equal
    // values, and the items of the smaller store are in the larger.
    BOOL our_items, their_items, all_items, intersection, smaller;
  };
  // In "a shared key differs", B is 2 against 3, which spoils even the intersection. In
  // "overlapping", A alone is shared and equal, so the intersection matches; both stores hold two
  // items, and whichever counts as the smaller has a key (D or C) the other lacks, so that answer
  // is FALSE. An empty store matches wherever its own items are the ones looked up, as there is
  // none to fail. "Identical" lists its items in opposite order, since order must not matter.
  const Case cases[] = {
      {"identical",
       {{&kKeyA, 1}, {&kKeyB, 2}},
       {{&kKeyB, 2}, {&kKeyA, 1}},
       TRUE,
       TRUE,
       TRUE,
       TRUE,
       TRUE},
      {"ours a subset of theirs",
       {{&kKeyA, 1}, {&kKeyB, 2}},
       {{&kKeyA, 1}, {&kKeyB, 2}, {&kKeyC, 3}},
       TRUE,
       FALSE,
       FALSE,
       TRUE,
       TRUE},
      {"theirs a subset of ours",
       {{&kKeyA, 1}, {&kKeyB, 2}, {&kKeyC, 3}},
       {{&kKeyB, 2}},
       FALSE,
       TRUE,
       FALSE,
       TRUE,
       TRUE},
      {"a shared key differs",
       {{&kKeyA, 1}, {&kKeyB, 2}},
       {{&kKeyA, 1}, {&kKeyB, 3}, {&kKeyC, 3}},
       FALSE,
       FALSE,
       FALSE,
       FALSE,
       FALSE},
      {"overlapping, shared keys equal",
       {{&kKeyA, 1}, {&kKeyD, 4}},
       {{&kKeyA, 1}, {&kKeyC, 3}},
       FALSE,
       FALSE,
       FALSE,
       TRUE,
       FALSE},
      {"ours empty", {}, {{&kKeyA, 1}}, TRUE, FALSE, FALSE, TRUE, TRUE},
      {"both empty", {}, {}, TRUE, TRUE, TRUE, TRUE, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFAttributes> ours = StoreOf(c.ours);
    ComPtr<IMFAttributes> theirs = StoreOf(c.theirs);
    const std::pair<MF_ATTRIBUTES_MATCH_TYPE, BOOL> expectations[] = {
        {MF_ATTRIBUTES_MATCH_OUR_ITEMS, c.our_items},
        {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, c.their_items},
        {MF_ATTRIBUTES_MATCH_ALL_ITEMS, c.all_items},
        {MF_ATTRIBUTES_MATCH_INTERSECTION, c.intersection},
        {MF_ATTRIBUTES_MATCH_SMALLER, c.smaller},
    };
    for (const auto& [match_type, expected] : expectations) {
      SCOPED_TRACE(static_cast<int>(match_type));
      // Inverted for the same reason as in the CompareItem test: an unwritten result must not
      // pass.
      BOOL result = !expected;
      EXPECT_EQ(ours->Compare(theirs.Get(), match_type, &result), S_OK);
      EXPECT_EQ(result, expected);
    }
  }
}

TEST(AttributesTest, CopyAllItemsReplacesWhatTheDestinationHeld) {
  zarn::testing::Probe probe;
  {
    ComPtr<IMFAttributes> source = NewStore();
    ASSERT_EQ(source->SetUINT32(kKeyA, 1), S_OK);
    ASSERT_EQ(source->SetString(kKeyB, kText), S_OK);
    ASSERT_EQ(source->SetUnknown(kKeyC, &probe), S_OK);
    // Holds a key the source has too, with another value (A is 9 here, 1 there), and one the
    // source lacks (D). A copy that merged would leave D behind and a count of 4.
    ComPtr<IMFAttributes> destination = StoreOf({{&kKeyA, 9}, {&kKeyD, 4}});

    ASSERT_EQ(source->CopyAllItems(destination.Get()), S_OK);

    // The destination holds the source's three items and nothing it held before.
    // Each is read back rather than asked of Compare: the documentation does not
    // say when two IUnknown values are equal (Wine finds a store holding one
    // unequal even to itself).
    UINT32 count = 0;
    ASSERT_EQ(destination->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(destination->GetItem(kKeyD, nullptr), MF_E_ATTRIBUTENOTFOUND);
    UINT32 value = 0;
    ASSERT_EQ(destination->GetUINT32(kKeyA, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(GetAndCheck(destination.Get(), kKeyB, Kind::kString, nullptr), S_OK);
    EXPECT_EQ(GetAndCheck(destination.Get(), kKeyC, Kind::kUnknown, &probe), S_OK);

    // The copy is independent of its source.
    ASSERT_EQ(source->SetUINT32(kKeyA, 2), S_OK);
    ASSERT_EQ(destination->GetUINT32(kKeyA, &value), S_OK);
    EXPECT_EQ(value, 1u);
  }
  // Both stores held the probe after the copy; zero here means each gave back its own reference.
  EXPECT_EQ(probe.References(), 0u);
}

// The lock belongs to the thread that took it: that thread may go on calling the store, while a
// call from another thread waits until UnlockStore.
TEST(AttributesTest, LockStoreKeepsOtherThreadsOutUntilUnlocked) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetUINT32(kKeyA, 1), S_OK);
  ASSERT_EQ(store->LockStore(), S_OK);

  std::atomic<bool> writer_started{false};
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    // Set before the write, so the wait below proves that the thread is running, not that it has
    // reached the lock. The thousand rounds with their yields give it time to get there.
    writer_started = true;
    EXPECT_EQ(store->SetUINT32(kKeyA, 2), S_OK);
    writer_done = true;
  });
  while (!writer_started) std::this_thread::yield();

  // The locking thread still reads and writes freely, and sees no other writer.
  for (int i = 0; i < 1000; ++i) {
    UINT32 value = 0;
    ASSERT_EQ(store->GetUINT32(kKeyA, &value), S_OK);
    ASSERT_EQ(value, 1u);
    ASSERT_FALSE(writer_done);
    std::this_thread::yield();
  }
  // Must come before the join: the writer is waiting for this lock, and joining it first would
  // wait for ever.
  ASSERT_EQ(store->UnlockStore(), S_OK);
  writer.join();
  UINT32 value = 0;
  ASSERT_EQ(store->GetUINT32(kKeyA, &value), S_OK);
  // After the join the held-up write must have gone through, not been dropped.
  EXPECT_EQ(value, 2u);
}

// Runs four threads, one writer and one reader for each of two keys. They use no lock of their
// own, so what keeps the values whole is the locking inside each call to the store.
TEST(AttributesTest, ConcurrentWritersAndReadersSeeWholeValues) {
  ComPtr<IMFAttributes> store = NewStore();
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  const GUID keys[] = {kKeyA, kKeyB};
  for (const GUID& key : keys) {
    // The key is captured by value, so each thread has its own copy. The store is captured by
    // reference and must outlive the threads, which the joins at the end ensure.
    threads.emplace_back([&store, key] {
      for (int i = 0; i < kRounds; ++i) {
        // The two words differ in length and letters, so a mixture of them, such as "oddn", is
        // neither and counts as torn.
        EXPECT_EQ(store->SetString(key, i % 2 == 0 ? L"even" : L"odd"), S_OK);
        // Deletes in rounds 0, 7, 14 and so on, so that readers also meet the moment when the
        // value is freed. The delete must succeed because no other thread touches this key except
        // to read it.
        if (i % 7 == 0) {
          EXPECT_EQ(store->DeleteItem(key), S_OK);
        }
      }
    });
    threads.emplace_back([&store, key] {
      for (int i = 0; i < kRounds; ++i) {
        wchar_t text[8] = {};
        const HRESULT hr = store->GetString(key, text, 8, nullptr);
        // Not an error: the reader came before the first write or between a delete and the next
        // one.
        if (hr == MF_E_ATTRIBUTENOTFOUND) continue;
        ASSERT_EQ(hr, S_OK);
        const std::wstring read(text);
        EXPECT_TRUE(read == L"even" || read == L"odd") << "torn value";
      }
    });
  }
  // Joining comes before the vector and the store are destroyed; destroying a std::thread that is
  // still joinable ends the process.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
