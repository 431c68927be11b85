// Self-registration of the built camera library on Linux, driven as an
// installer drives it: the library loaded at run time and its two exports
// called, with both registry hives in folders of the test's own.
//
// With administrative rights (root) the class name goes machine-wide and the
// server key into both hives; without them (a child dropped to nobody) the
// machine refuses and everything lands with the current user; when both hives
// refuse, the user's error is the result. The server key names the library by
// its full path, however long, and a library that cannot name its own file
// registers nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/wide_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/without_administrator.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

using platform::RegistryHive;
using testing::NonAdministratorUid;
using testing::RunWithoutAdministrator;
using testing::TemporaryFolder;

using RegistrationFunction = HRESULT(STDMETHODCALLTYPE*)();

constexpr auto kUser = RegistryHive::kCurrentUser;
constexpr auto kMachine = RegistryHive::kLocalMachine;

constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}";
constexpr wchar_t kServerKey[] =
    L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}\\InprocServer32";
constexpr wchar_t kOtherClassKey[] =
    L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A8}";
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

// The value's text, or the error as text. A user hive handed to a child
// without rights is that user's, and the registry reads no other user's hive:
// it is read by such a child.
std::wstring Read(RegistryHive hive, const wchar_t* key, const wchar_t* name) {
  const auto read = [=] {
    std::wstring text;
    const DWORD error = platform::ReadRegistryString(hive, key, name, &text);
    return error == ERROR_SUCCESS ? text : L"<error " + std::to_wstring(error) + L">";
  };
  const char* user_root = std::getenv("ZARN_REGISTRY_USER_ROOT");
  struct stat status {};
  if (hive == kUser && user_root != nullptr && stat(user_root, &status) == 0 &&
      status.st_uid != geteuid()) {
    const std::optional<std::string> text =
        RunWithoutAdministrator([&] { return platform::WideToUtf8(read()); });
    return text ? platform::Utf8ToWide(*text) : L"<no child>";
  }
  return read();
}

std::wstring NotFound() { return L"<error " + std::to_wstring(ERROR_FILE_NOT_FOUND) + L">"; }

std::size_t FilesUnder(const std::string& folder) {
  std::size_t files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) ++files;
  }
  return files;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

class CameraRegistrationTest : public ::testing::Test {
 protected:
  ~CameraRegistrationTest() override {
    if (library_ != nullptr) platform::FreeDynamicLibrary(library_);
  }

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // A child without administrative rights must reach both roots, and the
    // library: it names its own file, which must be where the child can read
    // it, not wherever the tree lies (root's home may be closed to others).
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    fs::create_directories(fs::path(server_).parent_path());
    fs::copy_file(ZARN_CAMERA_LIBRARY, server_);
  }

  // Loads the library at `path` and finds its registration exports.
  void Load(const std::string& path) {
    std::wstring error;
    library_ = platform::LoadDynamicLibrary(platform::Utf8ToWide(path).c_str(), &error);
    ASSERT_NE(library_, nullptr) << platform::WideToUtf8(error);
    register_ =
        reinterpret_cast<RegistrationFunction>(platform::FindExport(library_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<RegistrationFunction>(
        platform::FindExport(library_, "DllUnregisterServer"));
    ASSERT_NE(register_, nullptr);
    ASSERT_NE(unregister_, nullptr);
  }

  // The user's hive, made now and handed to the child without rights.
  void UserRootForChild(mode_t mode) {
    ASSERT_EQ(mkdir(user_root_.c_str(), 0700), 0);
    ASSERT_EQ(chown(user_root_.c_str(), NonAdministratorUid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(user_root_.c_str(), mode), 0);
  }

  // Calls `function` in a child without administrative rights; its result.
  std::optional<HRESULT> CallWithoutAdministrator(RegistrationFunction function) {
    HRESULT result = E_UNEXPECTED;
    const std::optional<std::string> report =
        RunWithoutAdministrator([function] { return Hex(function()); });
    if (!report) return std::nullopt;
    EXPECT_EQ(report->size(), 10u) << *report;
    result = static_cast<HRESULT>(std::stoul(report->substr(0, 10), nullptr, 16));
    return result;
  }

  void ExpectServerKey(RegistryHive hive, const std::wstring& path) {
    EXPECT_EQ(Read(hive, kServerKey, nullptr), path);
    EXPECT_EQ(Read(hive, kServerKey, L"ThreadingModel"), L"Both");
  }

  std::wstring LibraryPath() const { return platform::Utf8ToWide(fs::canonical(server_).string()); }

  TemporaryFolder folder_;
  // The camera library the tests register: a copy of the built one.
  const std::string server_ = folder_.path() + "/server/libzarn-camera.so";
  const std::string user_root_ = folder_.path() + "/user";
  const std::string machine_root_ = folder_.path() + "/machine";
  const testing::ScopedEnvironment user_root_variable_{"ZARN_REGISTRY_USER_ROOT", user_root_};
  const testing::ScopedEnvironment machine_root_variable_{"ZARN_REGISTRY_MACHINE_ROOT",
                                                          machine_root_};
  HMODULE library_ = nullptr;
  RegistrationFunction register_ = nullptr;
  RegistrationFunction unregister_ = nullptr;
};

// --- Registering -----------------------------------------------------------

TEST_F(CameraRegistrationTest, AnAdministratorRegistersTheClassMachineWide) {
  if (geteuid() != 0) GTEST_SKIP() << "needs administrative rights (root)";
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  ASSERT_EQ(register_(), S_OK);

  EXPECT_EQ(Read(kMachine, kClassKey, nullptr), L"Tavlo Virtual Camera");
  ExpectServerKey(kMachine, LibraryPath());
  EXPECT_EQ(Read(kUser, kClassKey, nullptr), NotFound()) << "the class name only machine-wide";
  ExpectServerKey(kUser, LibraryPath());
  EXPECT_EQ(FilesUnder(machine_root_), 3u);
  EXPECT_EQ(FilesUnder(user_root_), 2u);

  ASSERT_EQ(register_(), S_OK) << "registering again";
  EXPECT_EQ(FilesUnder(machine_root_), 3u);
  EXPECT_EQ(FilesUnder(user_root_), 2u);
}

TEST_F(CameraRegistrationTest, WithoutAdministrativeRightsTheUserHoldsTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  ASSERT_NO_FATAL_FAILURE(UserRootForChild(0700));
  // Open to all on disk: the refusal must come from the missing rights.
  ASSERT_EQ(mkdir(machine_root_.c_str(), 0777), 0);
  ASSERT_EQ(chmod(machine_root_.c_str(), 0777), 0);

  const std::optional<HRESULT> result = CallWithoutAdministrator(register_);
  if (!result) GTEST_SKIP() << "cannot run a child without administrative rights";
  EXPECT_EQ(Hex(*result), Hex(S_OK));

  EXPECT_EQ(FilesUnder(machine_root_), 0u);
  EXPECT_EQ(Read(kUser, kClassKey, nullptr), L"Tavlo Virtual Camera");
  ExpectServerKey(kUser, LibraryPath());
  EXPECT_EQ(FilesUnder(user_root_), 3u);
}

TEST_F(CameraRegistrationTest, WhenBothHivesRefuseTheUsersErrorIsTheResult) {
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  ASSERT_NO_FATAL_FAILURE(UserRootForChild(0555));

  const std::optional<HRESULT> result = CallWithoutAdministrator(register_);
  if (!result) GTEST_SKIP() << "cannot run a child without administrative rights";
  EXPECT_EQ(Hex(*result), Hex(kAccessDenied));
  EXPECT_EQ(FilesUnder(user_root_), 0u);
  EXPECT_FALSE(fs::exists(machine_root_));
}

// The class name alone is no registration: without a server key no client
// could load the class, so that failure is reported as well.
TEST_F(CameraRegistrationTest, AServerKeyNoHiveAcceptsIsAFailure) {
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  ASSERT_NO_FATAL_FAILURE(UserRootForChild(0700));
  ASSERT_EQ(CallWithoutAdministrator(register_).value_or(E_UNEXPECTED), S_OK);
  // The server key's folder is the one holding "Both"; emptied and closed.
  fs::path server_folder;
  for (const auto& entry : fs::recursive_directory_iterator(user_root_)) {
    if (entry.is_regular_file() && entry.file_size() == 10)
      server_folder = entry.path().parent_path();
  }
  ASSERT_FALSE(server_folder.empty());
  for (const auto& entry : fs::directory_iterator(server_folder)) fs::remove(entry.path());
  ASSERT_EQ(chmod(server_folder.c_str(), 0555), 0);

  const std::optional<HRESULT> result = CallWithoutAdministrator(register_);
  ASSERT_TRUE(result);
  EXPECT_EQ(Hex(*result), Hex(kAccessDenied));
  EXPECT_EQ(Read(kUser, kServerKey, nullptr), NotFound());
}

// The value written is the loaded file's own full path: never relative, never
// cut short at 260 characters, whatever characters the folders' names hold.
class CameraRegistrationPathTest : public CameraRegistrationTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(CameraRegistrationPathTest, TheServerIsTheLibrarysFullPath) {
  const int depth = GetParam();
  fs::path folder = fs::path(folder_.path()) / "lib";
  for (int i = 0; i < depth; ++i) folder /= "f\u00F6lder with spaces " + std::to_string(i);
  fs::create_directories(folder);
  const fs::path copy = folder / "libzarn-camera.so";
  fs::copy_file(ZARN_CAMERA_LIBRARY, copy);
  const std::wstring expected = platform::Utf8ToWide(copy.string());
  if (depth > 0) {
    ASSERT_GT(expected.size(), 260u);
  }

  // Loaded by a relative name, as a client whose working folder holds it may.
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  Load("./libzarn-camera.so");
  fs::current_path(saved);
  ASSERT_NE(library_, nullptr);

  ASSERT_EQ(register_(), S_OK);
  ExpectServerKey(kUser, expected);
  if (geteuid() == 0) {
    ExpectServerKey(kMachine, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, CameraRegistrationPathTest, ::testing::Values(0, 12, 40),
                         [](const ::testing::TestParamInfo<int>& depth) {
                           return "Depth" + std::to_string(depth.param);
                         });

TEST_F(CameraRegistrationTest, ALibraryWhoseFileIsGoneRegistersNothing) {
  const fs::path copy = fs::path(folder_.path()) / "libzarn-camera.so";
  fs::copy_file(ZARN_CAMERA_LIBRARY, copy);
  ASSERT_NO_FATAL_FAILURE(Load(copy.string()));
  fs::remove(copy);

  EXPECT_TRUE(FAILED(register_())) << "there is no path to register";
  EXPECT_EQ(FilesUnder(user_root_), 0u);
  EXPECT_EQ(FilesUnder(machine_root_), 0u);
}

// --- Unregistering ---------------------------------------------------------

TEST_F(CameraRegistrationTest, UnregisteringNothingSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  EXPECT_EQ(unregister_(), S_OK);
  ASSERT_NO_FATAL_FAILURE(UserRootForChild(0700));
  const std::optional<HRESULT> result = CallWithoutAdministrator(unregister_);
  if (!result) GTEST_SKIP() << "cannot run a child without administrative rights";
  EXPECT_EQ(Hex(*result), Hex(S_OK));
  EXPECT_EQ(FilesUnder(user_root_), 0u);
  EXPECT_EQ(FilesUnder(machine_root_), 0u);
}

TEST_F(CameraRegistrationTest, UnregisteringRemovesTheClassFromBothHives) {
  if (geteuid() != 0) GTEST_SKIP() << "needs administrative rights (root)";
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  for (RegistryHive hive : {kMachine, kUser}) {
    platform::RegistryKey key = nullptr;
    ASSERT_EQ(platform::CreateRegistryKey(hive, kOtherClassKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(platform::SetRegistryString(key, nullptr, L"another class"), ERROR_SUCCESS);
    platform::CloseRegistryKey(key);
  }
  ASSERT_EQ(register_(), S_OK);

  EXPECT_EQ(unregister_(), S_OK);
  for (RegistryHive hive : {kMachine, kUser}) {
    EXPECT_EQ(Read(hive, kClassKey, nullptr), NotFound());
    EXPECT_EQ(Read(hive, kServerKey, nullptr), NotFound());
    EXPECT_EQ(Read(hive, kServerKey, L"ThreadingModel"), NotFound());
    EXPECT_EQ(Read(hive, kOtherClassKey, nullptr), L"another class") << "other classes stay";
  }
  EXPECT_EQ(FilesUnder(machine_root_), 1u);
  EXPECT_EQ(FilesUnder(user_root_), 1u);
  EXPECT_EQ(unregister_(), S_OK) << "unregistering again";
}

TEST_F(CameraRegistrationTest, WithoutAdministrativeRightsUnregisteringClearsTheUsersHive) {
  ASSERT_NO_FATAL_FAILURE(Load(server_));
  const bool administrator = geteuid() == 0;
  if (administrator) {
    // The machine's registration; the administrator's own user entries are
    // not the child's, whose hive starts empty.
    ASSERT_EQ(register_(), S_OK);
    fs::remove_all(user_root_);
  }
  ASSERT_NO_FATAL_FAILURE(UserRootForChild(0700));
  ASSERT_EQ(CallWithoutAdministrator(register_).value_or(E_UNEXPECTED), S_OK);
  ASSERT_EQ(Read(kUser, kClassKey, nullptr), L"Tavlo Virtual Camera");

  const std::optional<HRESULT> result = CallWithoutAdministrator(unregister_);
  ASSERT_TRUE(result);
  EXPECT_EQ(Hex(*result), Hex(S_OK)) << "the machine's refusal is not reported";
  EXPECT_EQ(Read(kUser, kClassKey, nullptr), NotFound());
  EXPECT_EQ(Read(kUser, kServerKey, nullptr), NotFound());
  if (administrator) {
    EXPECT_EQ(Read(kMachine, kClassKey, nullptr), L"Tavlo Virtual Camera")
        << "only an administrator removes the machine's registration";
    ExpectServerKey(kMachine, LibraryPath());
  }
}

}  // namespace
}  // namespace zarn
