#include "platform/windows/block_keeper.h"

#include <utility>

#include "platform/windows/object_security.h"

namespace zarn::platform {

BlockKeeper::BlockKeeper(std::wstring global_name, std::uint32_t size)
    : global_name_(std::move(global_name)), size_(size) {}

BlockKeeper::~BlockKeeper() {
  if (block_ != nullptr) CloseHandle(block_);
}

bool BlockKeeper::Take(const std::wstring& user) {
  std::lock_guard lock(mutex_);
  if (holders_ > 0) {
    if (user != owner_) return false;
    ++holders_;
    return true;
  }
  const SecurityDescriptor security = UserOnlySecurity(kMappingAccess, user);
  if (!security) return false;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), security.get(), FALSE};
  SetLastError(ERROR_SUCCESS);
  HANDLE block = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size_,
                                    global_name_.c_str());
  if (block == nullptr) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(block);
    return false;
  }
  block_ = block;
  owner_ = user;
  holders_ = 1;
  return true;
}

void BlockKeeper::Give() {
  std::lock_guard lock(mutex_);
  if (--holders_ > 0) return;
  CloseHandle(block_);
  block_ = nullptr;
  owner_.clear();
}

}  // namespace zarn::platform
