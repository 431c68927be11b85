// Helpers for Windows tests of where the channel lives: its name in the global
// namespace, blocks a test places under a name, and who an object's security
// descriptor lets in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "protocol/channel_layout.h"
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace zarn::testing {

// The channel's name in the global namespace, where the camera service looks.
inline std::wstring GlobalChannelName() {
  return L"Global" + std::wstring(kChannelName).substr(std::wstring(L"Local").size());
}

// Whether a block of that name exists.
inline bool Exists(const std::wstring& name) {
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (block != nullptr) CloseHandle(block);
  return block != nullptr;
}

// The header and slots of a mapped channel view.
inline const ChannelHeader& HeaderIn(const std::uint8_t* view) {
  return *reinterpret_cast<const ChannelHeader*>(view);
}
inline const FrameSlot& SlotIn(const std::uint8_t* view, std::uint32_t index) {
  return *reinterpret_cast<const FrameSlot*>(view + sizeof(ChannelHeader) +
                                             index * sizeof(FrameSlot));
}

// A block the test makes under a name (before the program under test starts)
// and holds while in scope, zero-filled, with a given security descriptor
// (SDDL) or the default one.
class PlacedBlock {
 public:
  PlacedBlock(const std::wstring& name, std::uint32_t size, const wchar_t* sddl = nullptr) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl != nullptr && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
      return;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    SetLastError(ERROR_SUCCESS);
    block_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size,
                                name.c_str());
    found_ = GetLastError() == ERROR_ALREADY_EXISTS;
    if (descriptor != nullptr) LocalFree(descriptor);
    if (block_ != nullptr) {
      view_ = static_cast<std::uint8_t*>(MapViewOfFile(block_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
  }
  ~PlacedBlock() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (block_ != nullptr) CloseHandle(block_);
  }
  PlacedBlock(const PlacedBlock&) = delete;
  PlacedBlock& operator=(const PlacedBlock&) = delete;

  // Made by this test and mapped, not found held by another process.
  bool made() const { return view_ != nullptr && !found_; }
  std::uint8_t* view() const { return view_; }

 private:
  HANDLE block_ = nullptr;
  std::uint8_t* view_ = nullptr;
  bool found_ = false;
};

// The block of that name mapped for reading, held while in scope; waits for
// it to exist (a producer makes it as it starts), a minute at most.
class OpenedBlock {
 public:
  explicit OpenedBlock(const std::wstring& name) {
    // Milliseconds; only a broken run waits this long.
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while ((block_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                      name.c_str())) == nullptr &&
           GetTickCount64() < deadline) {
      Sleep(5);
    }
    if (block_ != nullptr) {
      view_ = static_cast<std::uint8_t*>(MapViewOfFile(block_, FILE_MAP_READ, 0, 0, 0));
    }
  }
  ~OpenedBlock() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (block_ != nullptr) CloseHandle(block_);
  }
  OpenedBlock(const OpenedBlock&) = delete;
  OpenedBlock& operator=(const OpenedBlock&) = delete;

  HANDLE handle() const { return block_; }
  const std::uint8_t* view() const { return view_; }
  const ChannelHeader& header() const { return HeaderIn(view_); }

 private:
  HANDLE block_ = nullptr;
  std::uint8_t* view_ = nullptr;
};

// A SID as text ("S-1-5-18"); empty on failure.
inline std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// The user this process runs as; empty on failure.
inline std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  BYTE buffer[512];
  DWORD size = 0;
  std::wstring sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) {
    sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

// One entry of a DACL, as read back.
struct Grant {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
  bool operator==(const Grant&) const = default;
};

// Every entry of the object's DACL in order, as GetSecurityInfo reads it back,
// and whether the DACL is protected from inheritance. The handle needs
// READ_CONTROL.
inline std::vector<Grant> Grants(HANDLE object, bool* is_protected) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<Grant> grants;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return grants;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) break;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    grants.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                      SidText(const_cast<DWORD*>(&allowed->SidStart))});
  }
  LocalFree(descriptor);
  return grants;
}

// What every block and claim object the camera's code makes must grant:
// `access` to SYSTEM, LOCAL SERVICE and the creating process's user, and
// nothing to anyone else.
inline std::vector<Grant> UserOnlyGrants(ACCESS_MASK access) {
  return {{ACCESS_ALLOWED_ACE_TYPE, 0, access, L"S-1-5-18"},
          {ACCESS_ALLOWED_ACE_TYPE, 0, access, L"S-1-5-19"},
          {ACCESS_ALLOWED_ACE_TYPE, 0, access, ProcessUserSid()}};
}

// What a block must grant: reading and writing.
inline std::vector<Grant> ServiceGrants() { return UserOnlyGrants(FILE_MAP_READ | FILE_MAP_WRITE); }

// The groups of other users a grant must never name: interactive users,
// everyone, authenticated users.
inline constexpr const wchar_t* kGroupsOfOtherUsers[] = {L"S-1-5-4", L"S-1-1-0", L"S-1-5-11"};

// A mandatory label as read back: the level's SID and the policy it sets.
struct Label {
  std::wstring sid;
  ACCESS_MASK policy;
  bool operator==(const Label&) const = default;
};

// The medium, no-write-up label every such object carries.
inline Label MediumNoWriteUp() { return {L"S-1-16-8192", SYSTEM_MANDATORY_LABEL_NO_WRITE_UP}; }

// The object's mandatory labels, as GetSecurityInfo reads them back
// (LABEL_SECURITY_INFORMATION). The handle needs READ_CONTROL.
inline std::vector<Label> Labels(HANDLE object) {
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<Label> labels;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, &sacl, &descriptor) != ERROR_SUCCESS) {
    return labels;
  }
  for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(sacl, i, &entry)) break;
    const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry);
    if (label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    labels.push_back({SidText(const_cast<DWORD*>(&label->SidStart)), label->Mask});
  }
  LocalFree(descriptor);
  return labels;
}

}  // namespace zarn::testing
