#include "platform/windows/object_security.h"

#include <cwchar>
#include <iterator>

// After windows.h, which it builds on.
#include <sddl.h>

namespace zarn::platform {

std::wstring TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  auto buffer = std::make_unique<BYTE[]>(size);
  wchar_t* text = nullptr;
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring sid = TokenUserSid(token);
  CloseHandle(token);
  return sid;
}

SecurityDescriptor UserOnlySecurity(ACCESS_MASK access, const std::wstring& user) {
  if (user.empty()) return nullptr;
  wchar_t mask[16];
  std::swprintf(mask, std::size(mask), L"0x%lX", access);
  const std::wstring grant = std::wstring(L"(A;;") + mask + L";;;";
  // P: nothing inherited. The label's NW keeps lower levels from writing;
  // ME, not the creator's own level, lets a medium host write what a
  // service made.
  const std::wstring sddl =
      L"D:P" + grant + L"SY)" + grant + L"LS)" + grant + user + L")" + L"S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return SecurityDescriptor(descriptor);
}

SecurityDescriptor ProcessUserOnlySecurity(ACCESS_MASK access) {
  return UserOnlySecurity(access, ProcessUserSid());
}

// Opening first: creating asks for more than reading and writing, which is
// all the descriptor grants, so an existing mapping of this very user would
// be refused.
HANDLE OpenOrCreateUserMapping(const wchar_t* name, std::uint32_t size) {
  if (HANDLE existing = OpenFileMappingW(kMappingAccess, FALSE, name)) return existing;
  const SecurityDescriptor security = ProcessUserOnlySecurity(kMappingAccess);
  if (!security) return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.get(), FALSE};
  return CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size, name);
}

}  // namespace zarn::platform
