// The module that holds an address, named by its full path: the program, a
// shared library it loaded, and an address no module holds.
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/wide_text.h"

namespace zarn::platform {
namespace {

TEST(ModulePathTest, TheModuleHoldingAnAddressIsNamedByItsFullPath) {
  std::wstring program;
  ASSERT_TRUE(
      GetModulePath(ModuleContaining(reinterpret_cast<const void*>(&ModuleContaining)), &program));
  EXPECT_EQ(WideToUtf8(program), std::filesystem::canonical("/proc/self/exe").string());

  std::wstring library;
  ASSERT_TRUE(GetModulePath(ModuleContaining(reinterpret_cast<const void*>(&MFStartup)), &library));
  EXPECT_TRUE(library.starts_with(L"/")) << WideToUtf8(library);
  EXPECT_TRUE(library.ends_with(L"/libzarn-mf.so.1")) << WideToUtf8(library);
}

TEST(ModulePathTest, AnAddressNoModuleHoldsHasNone) {
  const auto heap = std::make_unique<int>(0);
  EXPECT_EQ(ModuleContaining(heap.get()), nullptr);
}

}  // namespace
}  // namespace zarn::platform
