// The version resource of each file the installer carries, as Windows reads
// it (Wine's version library): the project's version, in numbers and as
// text, and its copyright.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_text.h"
#include "tests/windows/host_process.h"

namespace zarn {
namespace {

// The text value `name` of the resource's US English, Unicode block.
std::wstring Text(const std::vector<BYTE>& resource, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
  // A missing value comes back as an empty string, so the caller's comparison fails and shows it.
  // The zero check also keeps `length - 1` below from wrapping around.
  if (!VerQueryValueW(resource.data(), key.c_str(), &value, &length) || length == 0) return {};
  // For a string value the length counts characters with the closing null: "1.2.3" gives 6, of
  // which 5 are kept. The copy no longer depends on `resource`, which `value` points into.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(VersionResourceTest, EveryInstalledBinaryCarriesTheProjectsVersion) {
  const std::wstring version = platform::Utf8ToWide(ZARN_VERSION);
  for (const wchar_t* variable : {L"ZARN_CAMERA_DLL", L"ZARN_HOST_PROGRAM", L"ZARN_PRODUCER_DLL"}) {
    const std::wstring path = testing::ProgramPath(variable);
    // Names the file in each failure message. A failed ASSERT ends the whole test, so the files
    // after it go unchecked.
    SCOPED_TRACE(platform::WideToUtf8(path));
    ASSERT_FALSE(path.empty());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<BYTE> resource(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, resource.data()));

    // Will point into `resource`, so it is valid only while that buffer lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: MS 0x00010002 and LS 0x00030000 give "1.2.3". The fourth
    // number, the low word of LS, is not compared.
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, version);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(Text(resource, L"FileVersion"), version);
    EXPECT_EQ(Text(resource, L"ProductVersion"), version);
    EXPECT_EQ(Text(resource, L"ProductName"), L"Zarn Virtual Camera");
    // With no backslash, `npos + 1` wraps to 0 and the whole path is compared. The match is
    // case-sensitive.
    EXPECT_EQ(Text(resource, L"OriginalFilename"), path.substr(path.find_last_of(L'\\') + 1));
    EXPECT_NE(Text(resource, L"LegalCopyright").find(L"The Zarn authors, MIT licence"),
              std::wstring::npos);
  }
}

}  // namespace
}  // namespace zarn
