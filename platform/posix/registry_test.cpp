// The POSIX stand-in for the registry: names compared as Windows compares
// them, values stored as Windows stores REG_SZ data, no name able to reach
// outside its hive's folder, the machine hive closed to all but
// administrators, and the user's hive private to the user.
//
// Every test points both hives at folders of its own. What a test expects of
// the files is only what the header promises (one file per value, UTF-16LE
// with its null, modes); the folder layout and the escaping are the backend's
// business, so the tests find a value's file by walking the hive.
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/without_administrator.h"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

using testing::NonAdministratorUid;
using testing::RunWithoutAdministrator;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

constexpr auto kUser = RegistryHive::kCurrentUser;
constexpr auto kMachine = RegistryHive::kLocalMachine;

// Creates the key, sets one value and closes the key, returning the first error met. The key is
// closed before the result of the set is returned, so a failed set does not leak it. A null or
// empty name addresses the default value; a null text comes back as ERROR_INVALID_PARAMETER.
DWORD Write(RegistryHive hive, const wchar_t* path, const wchar_t* name, const wchar_t* text) {
  RegistryKey key = nullptr;
  const DWORD created = CreateRegistryKey(hive, path, &key);
  if (created != ERROR_SUCCESS) return created;
  const DWORD set = SetRegistryString(key, name, text);
  CloseRegistryKey(key);
  return set;
}

// The value's text, or the error as text so that a failure shows both.
std::wstring Read(RegistryHive hive, const wchar_t* path, const wchar_t* name) {
  std::wstring text;
  const DWORD error = ReadRegistryString(hive, path, name, &text);
  // The error form has to match the one NotFound builds, since tests compare the two strings
  // directly.
  return error == ERROR_SUCCESS ? text : L"<error " + std::to_wstring(error) + L">";
}

std::wstring NotFound() { return L"<error " + std::to_wstring(ERROR_FILE_NOT_FOUND) + L">"; }

// Collects files at any depth, in no promised order. A folder that does not exist sets the error
// code, so the loop never starts and the result is empty; tests rely on this for hives that were
// never created. An error midway ends the walk with the files found so far.
std::vector<fs::path> RegularFilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

// Opened as binary so that the bytes compare exactly with the stored UTF-16. A file that cannot be
// opened reads as an empty string.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both hives in folders of this test's own, created on first write.
class RegistryTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty path the two roots would
  // be "/user" and "/machine", at the top of the real file system.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::string Root(RegistryHive hive) const { return hive == kUser ? user_root_ : machine_root_; }

  // The declaration order matters: members are initialised from top to bottom, so the folder must
  // come before the roots built from its path, and the roots before the variables that publish
  // them. Destruction runs the other way, so the variables go before the folder does.
  TemporaryFolder folder_;
  const std::string user_root_ = folder_.path() + "/user";
  const std::string machine_root_ = folder_.path() + "/machine";
  // Tests may point a hive elsewhere with Set. That takes effect at once because the backend reads
  // the variable again on every lookup. Root() above keeps giving the fixture's own folder even
  // then.
  const ScopedEnvironment user_root_variable_{"ZARN_REGISTRY_USER_ROOT", user_root_};
  const ScopedEnvironment machine_root_variable_{"ZARN_REGISTRY_MACHINE_ROOT", machine_root_};
};

// Restores the process's umask when a test that cleared it ends.
class UmaskCleared {
 public:
  // umask returns the previous mask as it sets the new one, so one call both saves and clears. The
  // mask belongs to the whole process, so this has to be constructed before the writes whose modes
  // are under test.
  UmaskCleared() : saved_(umask(0)) {}
  // A copy would restore the saved mask a second time, perhaps undoing a later change.
  UmaskCleared(const UmaskCleared&) = delete;
  UmaskCleared& operator=(const UmaskCleared&) = delete;
  ~UmaskCleared() { umask(saved_); }

 private:
  mode_t saved_;
};

// --- Names -----------------------------------------------------------------

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  struct Case {
    const wchar_t* written_key;
    const wchar_t* written_name;
    const wchar_t* read_key;
    const wchar_t* read_name;
  };
  // The keys differ from case to case, so the cases never overwrite one another. The null names
  // exercise the default value, where only the key's case can vary.
  constexpr Case kCases[] = {
      {L"Software\\Zarn", L"ThreadingModel", L"SOFTWARE\\zarn", L"threadingmodel"},
      {L"software\\classes\\clsid\\{7d3a51c2-4b8e-4f19-a6c0-2e95b1d0f4a7}", nullptr,
       L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}", nullptr},
      {L"Software\\MiXeD\\InprocServer32", L"Value_With-Marks", L"software\\mixed\\INPROCSERVER32",
       L"VALUE_WITH-MARKS"},
  };
  for (RegistryHive hive : {kUser, kMachine}) {
    if (hive == kMachine && geteuid() != 0) continue;  // only an administrator writes there
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::PrintToString(std::wstring(c.written_key)));
      ASSERT_EQ(Write(hive, c.written_key, c.written_name, L"stored"), ERROR_SUCCESS);
      EXPECT_EQ(Read(hive, c.read_key, c.read_name), L"stored");
      // A differently cased write replaces the value rather than adding one.
      ASSERT_EQ(Write(hive, c.read_key, c.read_name, L"replaced"), ERROR_SUCCESS);
      EXPECT_EQ(Read(hive, c.written_key, c.written_name), L"replaced");
    }
    // Three cases written under two spellings leave three files when case is folded; they would
    // leave six if each spelling had a file of its own.
    EXPECT_EQ(RegularFilesUnder(Root(hive)).size(), std::size(kCases));
  }
}

TEST_F(RegistryTest, TheDefaultValueIsApartFromNamedOnes) {
  constexpr wchar_t kKey[] = L"Software\\Zarn";
  // A missing key and a missing value give the same error: the folder check fails with ENOENT in
  // the first case and opening the file does in the second, and both become ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Read(kUser, kKey, nullptr), NotFound()) << "no key yet";
  ASSERT_EQ(Write(kUser, kKey, L"Named", L"named"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kUser, kKey, nullptr), NotFound()) << "a key starts without a default value";

  ASSERT_EQ(Write(kUser, kKey, nullptr, L"default"), ERROR_SUCCESS);
  // A value that happens to be called "(default)" is an ordinary named value.
  ASSERT_EQ(Write(kUser, kKey, L"(Default)", L"parenthesised"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kUser, kKey, nullptr), L"default");
  EXPECT_EQ(Read(kUser, kKey, L""), L"default") << "an empty name is the default value";
  EXPECT_EQ(Read(kUser, kKey, L"Named"), L"named");
  // The named value is stored as "%28default%29.sz" and the default one as "(default)", so neither
  // write touches the other's file.
  EXPECT_EQ(Read(kUser, kKey, L"(default)"), L"parenthesised");
  EXPECT_EQ(Read(kUser, kKey, L"Missing"), NotFound());

  ASSERT_EQ(Write(kUser, kKey, L"", L"empty name"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kUser, kKey, nullptr), L"empty name");
  EXPECT_EQ(Read(kUser, kKey, L"(default)"), L"parenthesised");
  // The five writes leave three files: the default value, written again through the empty name,
  // "Named" and the parenthesised one.
  EXPECT_EQ(RegularFilesUnder(user_root_).size(), 3u);
}

// A subkey is a folder with the bare encoded name, here "shared", and a value is a file with a
// suffix, "shared.sz". A dot inside a name is itself escaped, so a subkey called "Shared.sz" would
// not collide with the value's file either.
TEST_F(RegistryTest, ASubkeyAndAValueMayShareAName) {
  ASSERT_EQ(Write(kUser, L"Software\\Zarn", L"Shared", L"value"), ERROR_SUCCESS);
  ASSERT_EQ(Write(kUser, L"Software\\Zarn\\Shared", nullptr, L"subkey"), ERROR_SUCCESS);
  ASSERT_EQ(Write(kUser, L"Software\\Zarn\\Shared", L"Shared", L"inner"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kUser, L"Software\\Zarn", L"Shared"), L"value");
  EXPECT_EQ(Read(kUser, L"Software\\Zarn\\Shared", nullptr), L"subkey");
  EXPECT_EQ(Read(kUser, L"Software\\Zarn\\Shared", L"Shared"), L"inner");
}

// The names with percent signs check that escaping cannot be imitated by a name. "a/b" is stored
// as "a%2Fb", while the literal name "a%2Fb" is folded and has its percent sign escaped, giving
// "a%252fb". The name ".." becomes "%2E%2E", an ordinary folder name.
TEST_F(RegistryTest, OddNamesStayInsideTheHive) {
  // Pairwise different even ignoring case, so each must be a key of its own.
  constexpr const wchar_t* kNames[] = {
      L"..",
      L".",
      L"...",
      L"a/b",
      L"a%2Fb",
      L"a%252Fb",
      L"/etc",
      L"../../escaped",
      L"..\u2215..",
      L"~",
      L"-",
      L"(default)",
      L"x.sz",
      L"x.sz.new1",
      L"with space",
      L"tab\there",
      L"new\nline",
      L"Z\u00E4rn",
      L"\u30AB\u30E1\u30E9",
      L"\U0001F4F7",
      L"*?<>|\"':;",
      L"%",
      L"#$&@!",
  };
  // All names are written before any is read back. If two of them shared a place, the later write
  // would replace the earlier text and the second loop would show it, because each value holds its
  // own name.
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
    // None of the names contains a backslash, the one character that splits a path into keys, so
    // each adds exactly one component below Software.
    const std::wstring key = std::wstring(L"Software\\") + name;
    ASSERT_EQ(Write(kUser, key.c_str(), name, name), ERROR_SUCCESS);
  }
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
    const std::wstring key = std::wstring(L"Software\\") + name;
    EXPECT_EQ(Read(kUser, key.c_str(), name), name);
  }

  // Nothing beside the hive's folder, nothing linked, and every value one
  // key below Software: no name grew folders of its own or climbed out.
  std::vector<fs::path> top;
  for (const auto& entry : fs::directory_iterator(folder_.path())) top.push_back(entry.path());
  // The machine root is absent from the list because this test never writes to that hive and roots
  // are created on first write.
  EXPECT_EQ(top, std::vector<fs::path>{fs::path(user_root_)});
  const std::vector<fs::path> files = RegularFilesUnder(user_root_);
  EXPECT_EQ(files.size(), std::size(kNames));
  for (const fs::path& file : files) {
    const fs::path relative = file.lexically_relative(user_root_);
    // The three parts are the Software folder, the key's folder and the value's file. A slash that
    // got through unescaped would add a part, and a ".." that did would take one away.
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << relative;
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
}

TEST_F(RegistryTest, MalformedKeyPathsAreRefused) {
  constexpr const wchar_t* kPaths[] = {
      nullptr, L"", L"\\", L"\\Software", L"Software\\", L"Software\\\\Zarn", L"Software\\Zarn\\",
      L"\\\\",
  };
  for (const wchar_t* path : kPaths) {
    SCOPED_TRACE(path == nullptr ? "null" : ::testing::PrintToString(std::wstring(path)));
    // The path is checked before the caller's rights, so the machine hive gives the same error to
    // an ordinary user as to an administrator.
    for (RegistryHive hive : {kUser, kMachine}) {
      // The key starts out holding its own address, a value that is not null and that no newly
      // created key can have while this variable exists. Any assignment by the call, even of null,
      // therefore shows in the comparison below.
      RegistryKey key(&key);
      EXPECT_EQ(CreateRegistryKey(hive, path, &key), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(key, RegistryKey(&key)) << "the out-parameter is set only on success";
      std::wstring text = L"untouched";
      EXPECT_EQ(ReadRegistryString(hive, path, nullptr, &text), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(text, L"untouched");
      EXPECT_EQ(DeleteRegistryTree(hive, path), ERROR_INVALID_PARAMETER);
    }
  }
  EXPECT_EQ(CreateRegistryKey(kUser, L"Software", nullptr), ERROR_INVALID_PARAMETER);
  // A refused path must fail before any folder is made, so neither root may have appeared after
  // all the calls above.
  EXPECT_FALSE(fs::exists(user_root_));
  EXPECT_FALSE(fs::exists(machine_root_));
}

// --- Values ----------------------------------------------------------------

TEST_F(RegistryTest, ValuesAreStoredAsUtf16LittleEndianWithTheirNull) {
  struct Case {
    const wchar_t* text;
    std::u16string_view utf16;  // what Windows would store, without the null
  };
  // The compiler encodes the u"" literals, so the expected units do not depend on the backend's
  // own conversion from wide text.
  const Case kCases[] = {
      {L"", u""},
      {L"Both", u"Both"},
      {L"Tavlo Virtual Camera", u"Tavlo Virtual Camera"},
      {L"C:\\Program Files\\Z\u00E4rn\\zarn-camera.dll",
       u"C:\\Program Files\\Z\u00E4rn\\zarn-camera.dll"},
      {L"\u30AB\u30E1\u30E9", u"\u30AB\u30E1\u30E9"},
      // Beyond the first plane: a surrogate pair, two units for one character.
      {L"\U0001F4F7 on", u"\U0001F4F7 on"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
    TemporaryFolder hive;
    // The temporary folder is itself the hive's root here, not the parent of one the backend
    // makes. The write succeeds only if that folder belongs to the user and nobody else may write
    // to it. A new folder for each case also keeps the file count at one.
    user_root_variable_.Set(hive.path());
    ASSERT_EQ(Write(kUser, L"Software\\Zarn", L"Value", c.text), ERROR_SUCCESS);
    const std::vector<fs::path> files = RegularFilesUnder(hive.path());
    ASSERT_EQ(files.size(), 1u);

    // Builds the bytes low half first, whatever the byte order of the machine. The camera sign
    // U+1F4F7 is the pair D83D DCF7, so it is expected as 3D D8 F7 DC. With " on" and the null
    // that makes six units, or twelve bytes.
    std::string expected;
    for (char16_t unit : c.utf16) {
      expected += static_cast<char>(unit & 0xFF);
      expected += static_cast<char>(unit >> 8);
    }
    // The length is given explicitly because appending the literal "\0\0" would stop at its first
    // null and add nothing.
    expected += std::string(2, '\0');
    EXPECT_EQ(fs::file_size(files[0]), (c.utf16.size() + 1) * 2);
    EXPECT_EQ(Contents(files[0]), expected);
    EXPECT_EQ(Read(kUser, L"Software\\Zarn", L"Value"), c.text);
  }
}

// SetRegistryString fills a new temporary file and renames it over the value's name. A rename
// replaces the link itself, not what it points to, so the outside file keeps its text and a
// regular file takes the link's place.
TEST_F(RegistryTest, AValueFileReplacedByALinkIsNotFollowed) {
  ASSERT_EQ(Write(kUser, L"Software\\Zarn", L"Value", L"first"), ERROR_SUCCESS);
  const std::vector<fs::path> files = RegularFilesUnder(user_root_);
  ASSERT_EQ(files.size(), 1u);
  const fs::path outside = fs::path(folder_.path()) / "outside";
  std::ofstream(outside) << "untouched";
  // The file has to go first, as create_symlink fails when the name is already taken.
  fs::remove(files[0]);
  fs::create_symlink(outside, files[0]);

  ASSERT_EQ(Write(kUser, L"Software\\Zarn", L"Value", L"second"), ERROR_SUCCESS);
  EXPECT_EQ(Contents(outside), "untouched");
  EXPECT_FALSE(fs::is_symlink(files[0]));
  EXPECT_EQ(Read(kUser, L"Software\\Zarn", L"Value"), L"second");
}

// --- Deleting --------------------------------------------------------------

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyAndEverythingBelowIt) {
  for (const wchar_t* key :
       {L"Software\\Tree", L"Software\\Tree\\Branch", L"Software\\Tree\\Branch\\Leaf",
        L"Software\\Tree\\Other", L"Software\\TreeHouse", L"Software\\Kept"}) {
    // The key's own path serves as its text, so a read that reached the wrong key would show which
    // one it found.
    ASSERT_EQ(Write(kUser, key, nullptr, key), ERROR_SUCCESS);
    ASSERT_EQ(Write(kUser, key, L"Named", key), ERROR_SUCCESS);
  }

  EXPECT_EQ(DeleteRegistryTree(kUser, L"SOFTWARE\\tree\\branch"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kUser, L"Software\\Tree\\Branch", nullptr), NotFound());
  EXPECT_EQ(Read(kUser, L"Software\\Tree\\Branch\\Leaf", L"Named"), NotFound());
  EXPECT_EQ(Read(kUser, L"Software\\Tree", L"Named"), L"Software\\Tree") << "the parent stays";

  EXPECT_EQ(DeleteRegistryTree(kUser, L"Software\\Tree"), ERROR_SUCCESS);
  for (const wchar_t* key : {L"Software\\Tree", L"Software\\Tree\\Other"}) {
    EXPECT_EQ(Read(kUser, key, nullptr), NotFound()) << key;
    EXPECT_EQ(Read(kUser, key, L"Named"), NotFound()) << key;
  }
  // Siblings, also one whose name starts with the deleted one's, survive.
  EXPECT_EQ(Read(kUser, L"Software\\TreeHouse", L"Named"), L"Software\\TreeHouse");
  EXPECT_EQ(Read(kUser, L"Software\\Kept", nullptr), L"Software\\Kept");
  // Twelve files were written, two for each of six keys. Only TreeHouse and Kept remain, with two
  // each.
  EXPECT_EQ(RegularFilesUnder(user_root_).size(), 4u);

  EXPECT_EQ(DeleteRegistryTree(kUser, L"Software\\Tree"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteRegistryTree(kUser, L"Software\\Never\\There"), ERROR_FILE_NOT_FOUND);
  // Rights are checked before the folders are looked at, so an ordinary user is denied even though
  // the machine hive does not exist here. Root gets past that check and finds nothing.
  EXPECT_EQ(DeleteRegistryTree(kMachine, L"Software\\Tree"),
            geteuid() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
}

// --- Rights and privacy ----------------------------------------------------

TEST_F(RegistryTest, TheMachineHiveIsReadOnlyWithoutAdministrativeRights) {
  const bool administrator = geteuid() == 0;
  if (administrator) {
    ASSERT_EQ(Write(kMachine, L"Software\\Zarn", L"Name", L"machine"), ERROR_SUCCESS);
  }
  // The child must reach both roots: the machine's to read, the user's to write.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  // The user root is made in advance and given to the child's user because the backend accepts a
  // user hive only when its folders belong to the effective user. The gid of -1 in the chown
  // leaves the group unchanged.
  ASSERT_EQ(mkdir(user_root_.c_str(), 0700), 0);
  ASSERT_EQ(chown(user_root_.c_str(), NonAdministratorUid(), static_cast<gid_t>(-1)), 0);

  // The child gathers its failures as text and the parent makes the assertion. An empty report
  // means that the checks passed, and no report at all means that the child could not be run,
  // which skips the test.
  const std::optional<std::string> report = RunWithoutAdministrator([administrator] {
    std::string failures;
    RegistryKey key(&key);
    if (const DWORD error = CreateRegistryKey(kMachine, L"Software\\Zarn\\New", &key);
        error != ERROR_ACCESS_DENIED) {
      failures += "machine create gave " + std::to_string(error) + "; ";
    }
    if (key != RegistryKey(&key)) failures += "machine create set the key; ";
    if (const DWORD error = DeleteRegistryTree(kMachine, L"Software\\Zarn");
        error != ERROR_ACCESS_DENIED) {
      failures += "machine delete gave " + std::to_string(error) + "; ";
    }
    // This works only because the machine hive's folders are made 0755 and its files 0644, and
    // because the backend expects root, not the reader, to own them. Without an administrator
    // nothing was stored, so there is nothing to read.
    if (administrator && Read(kMachine, L"Software\\Zarn", L"Name") != L"machine") {
      failures += "the machine hive is not readable by all; ";
    }
    if (const DWORD error = Write(kUser, L"Software\\Zarn", L"Name", L"user");
        error != ERROR_SUCCESS) {
      failures += "user write gave " + std::to_string(error) + "; ";
    }
    if (Read(kUser, L"Software\\Zarn", L"Name") != L"user") failures += "user read failed; ";
    return failures;
  });
  if (!report) GTEST_SKIP() << "cannot run a child without administrative rights";
  EXPECT_EQ(*report, "");

  // The count is one for an administrator, from the write at the start. Otherwise the machine root
  // was never made and the walk finds nothing.
  EXPECT_EQ(RegularFilesUnder(machine_root_).size(), administrator ? 1u : 0u)
      << "the machine hive is as it was";
  if (administrator) {
    EXPECT_EQ(Read(kMachine, L"Software\\Zarn", L"Name"), L"machine");
  }
  EXPECT_EQ(RegularFilesUnder(user_root_).size(), 1u) << "the child's own hive";
}

// Modes are checked with the umask cleared, so that they are the backend's
// own choice and not the umask's doing.
TEST_F(RegistryTest, TheUserHiveIsPrivateToTheUser) {
  UmaskCleared umask_cleared;
  ASSERT_EQ(Write(kUser, L"Software\\Classes\\CLSID\\{X}\\InprocServer32", nullptr, L"a"),
            ERROR_SUCCESS);
  ASSERT_EQ(Write(kUser, L"Software\\Classes\\CLSID\\{X}\\InprocServer32", nullptr, L"b"),
            ERROR_SUCCESS)
      << "a replaced value";
  ASSERT_EQ(Write(kUser, L"Software\\Classes\\CLSID\\{X}", L"Named", L"c"), ERROR_SUCCESS);

  struct stat status {};
  ASSERT_EQ(stat(user_root_.c_str(), &status), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one of
  // those would fail as well. The root is checked here because the recursive walk below does not
  // list its starting folder.
  EXPECT_EQ(status.st_mode & 07777, 0700u) << "the hive's own folder";
  int folders = 0;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(user_root_)) {
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid()) << entry.path();
    if (S_ISDIR(status.st_mode)) {
      ++folders;
      EXPECT_EQ(status.st_mode & 07777, 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << entry.path();
      EXPECT_EQ(status.st_mode & 07777, 0600u) << entry.path();
    }
  }
  // The folders are Software, Classes, CLSID, {X} and InprocServer32.
  EXPECT_EQ(folders, 5);
  // Three writes give two files, since the second replaced the default value of InprocServer32.
  EXPECT_EQ(files, 2) << "no temporary files left behind";
}

TEST_F(RegistryTest, AnAdministratorWritesAMachineHiveAllMayRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs administrative rights (root)";
  UmaskCleared umask_cleared;
  ASSERT_EQ(Write(kMachine, L"Software\\Classes\\CLSID\\{X}", nullptr, L"machine"), ERROR_SUCCESS);
  EXPECT_EQ(Read(kMachine, L"software\\classes\\clsid\\{x}", nullptr), L"machine");
  EXPECT_EQ(Read(kUser, L"Software\\Classes\\CLSID\\{X}", nullptr), NotFound())
      << "the hives are apart";
  struct stat status {};
  ASSERT_EQ(stat(machine_root_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  for (const auto& entry : fs::recursive_directory_iterator(machine_root_)) {
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, S_ISDIR(status.st_mode) ? 0755u : 0644u) << entry.path();
  }
}

// A folder or file another user owns or may write could have been planted:
// whatever it says is not read, and nothing is written beneath it.
TEST_F(RegistryTest, FoldersAndFilesOthersOwnOrMayWriteAreRefused) {
  struct Case {
    const char* name;
    RegistryHive hive;
    int depth;  // 0 the hive's root, 1 Software, 2 Software\Zarn, 3 the value file
    mode_t mode;
    bool foreign_owner;
  };
  // Each case spoils one thing. Where the owner changes, the mode is the one the backend gives by
  // itself, so only the ownership check can refuse it; where the mode changes, the owner stays
  // right. Root could read any of these files, so the refusal comes from the backend's checks and
  // not from the file system.
  constexpr Case kCases[] = {
      {"root writable by all", kUser, 0, 0777, false},
      {"key folder writable by the group", kUser, 2, 0770, false},
      {"value file writable by all", kUser, 3, 0666, false},
      {"key folder of another user", kUser, 1, 0700, true},
      {"value file of another user", kUser, 3, 0600, true},
      {"machine folder of another user", kMachine, 2, 0755, true},
      {"machine file writable by all", kMachine, 3, 0666, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only an administrator writes the machine hive or gives files away.
    if ((c.hive == kMachine || c.foreign_owner) && geteuid() != 0) continue;
    TemporaryFolder folder;
    // The root lies one level below the temporary folder so that the backend creates it with its
    // own mode. Each case needs a new hive because the change of mode or owner would spoil the
    // next one.
    const std::string root = folder.path() + "/hive";
    (c.hive == kUser ? user_root_variable_ : machine_root_variable_).Set(root);
    ASSERT_EQ(Write(c.hive, L"Software\\Zarn", L"Value", L"library"), ERROR_SUCCESS);
    const std::vector<fs::path> files = RegularFilesUnder(root);
    ASSERT_EQ(files.size(), 1u);
    fs::path target = files[0];
    // Climbs from the value's file to the chosen depth. Depth 3 stays at the file, depth 2 goes up
    // once to Zarn, depth 1 twice to Software and depth 0 three times to the root.
    for (int up = 3; up > c.depth; --up) target = target.parent_path();
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (c.foreign_owner) {
      ASSERT_EQ(chown(target.c_str(), NonAdministratorUid(), static_cast<gid_t>(-1)), 0);
    }

    EXPECT_EQ(Read(c.hive, L"Software\\Zarn", L"Value"),
              L"<error " + std::to_wstring(ERROR_ACCESS_DENIED) + L">");
    // Creating and deleting check the folders from the root down to the key but not the value
    // files, so these refusals are expected only where a folder was changed.
    if (c.depth < 3) {
      RegistryKey key(&key);
      EXPECT_EQ(CreateRegistryKey(c.hive, L"Software\\Zarn\\Below", &key), ERROR_ACCESS_DENIED);
      EXPECT_EQ(key, RegistryKey(&key));
      EXPECT_EQ(DeleteRegistryTree(c.hive, L"Software\\Zarn"), ERROR_ACCESS_DENIED);
      EXPECT_EQ(RegularFilesUnder(root).size(), 1u) << "nothing written or removed";
    }
  }
}

// --- Where the user's hive lives -------------------------------------------

TEST(RegistryRootTest, TheUserHiveFollowsTheEnvironment) {
  // Paths relative to a temporary folder; relative settings are ignored.
  struct Case {
    const char* name;
    std::optional<std::string> user_root;
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case kCases[] = {
      {"explicit root first", "/explicit", "/config", "/home", "explicit"},
      {"then the configuration folder", std::nullopt, "/config", "/home", "config/zarn-registry"},
      {"then home", std::nullopt, std::nullopt, "/home", "home/.config/zarn-registry"},
      {"relative root ignored", "relative", "/config", "/home", "config/zarn-registry"},
      {"relative configuration ignored", std::nullopt, "config", "/home",
       "home/.config/zarn-registry"},
  };
  const ScopedEnvironment user_root("ZARN_REGISTRY_USER_ROOT", std::nullopt);
  const ScopedEnvironment config_home("XDG_CONFIG_HOME", std::nullopt);
  const ScopedEnvironment home("HOME", std::nullopt);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder base;
    ASSERT_FALSE(base.path().empty());
    // Puts absolute settings below the temporary folder and passes relative or unset ones on
    // unchanged. "/config" becomes a folder in the base, while "config" has to reach the backend
    // as it is to show that it is ignored.
    const auto in_base = [&](const std::optional<std::string>& path) -> std::optional<std::string> {
      if (!path || !path->starts_with('/')) return path;
      return base.path() + *path;
    };
    user_root.Set(in_base(c.user_root));
    config_home.Set(in_base(c.config_home));
    home.Set(in_base(c.home));
    // None of the configured folders exists yet, so the write also shows that missing parents such
    // as "home/.config" are made on the way.
    ASSERT_EQ(Write(kUser, L"Software\\Zarn", nullptr, L"here"), ERROR_SUCCESS);
    const std::vector<fs::path> files = RegularFilesUnder(base.path());
    ASSERT_EQ(files.size(), 1u);
    // The base holds one file in total and the expected folder holds one too, so the value is
    // there and nowhere else in the base.
    EXPECT_EQ(RegularFilesUnder(base.path() + "/" + c.expected).size(), 1u) << files[0];
  }
}

// Without HOME the user's hive is in the home folder the password database
// names, never in a folder every user can write: what another user plants in
// /tmp/.config/zarn-registry is not read, and a user whose home is missing
// gets an error rather than a hive there.
TEST(RegistryRootTest, WithoutHomeNoSharedFolderServesAsTheUserHive) {
  // Both variables are consulted before HOME, so either one would hide the case under test if it
  // were set.
  const ScopedEnvironment config_home("XDG_CONFIG_HOME", std::nullopt);
  const ScopedEnvironment user_root("ZARN_REGISTRY_USER_ROOT", std::nullopt);
  constexpr wchar_t kKey[] = L"Software\\ZarnPlantedByAnotherUser";
  const fs::path shared = "/tmp/.config/zarn-registry";
  // Recorded before anything is planted, because the cleanup at the end depends on it: a
  // /tmp/.config that was there before must survive, and only the planted key below it may be
  // removed.
  const bool shared_existed = fs::exists("/tmp/.config");

  // Another user plants a value where a HOME-less hive used to be.
  const std::optional<std::string> planted = RunWithoutAdministrator([&] {
    setenv("HOME", "/tmp", 1);
    const DWORD error = Write(kUser, kKey, nullptr, L"/tmp/their-library.so");
    return error == ERROR_SUCCESS ? std::string() : "planting gave " + std::to_string(error);
  });
  if (!planted) GTEST_SKIP() << "cannot run a child as another user";
  ASSERT_EQ(*planted, "");

  // HOME is unset here only after the child has planted its value, so the read that follows has to
  // take its folder from the password database.
  const ScopedEnvironment home("HOME", std::nullopt);
  // Only the planted text is ruled out. Which error comes back depends on the state of the real
  // home folder, so the test does not name one.
  EXPECT_NE(Read(kUser, kKey, nullptr), L"/tmp/their-library.so");

  // nobody's home (/nonexistent) is missing: writing fails, nothing lands in /tmp.
  const std::optional<std::string> homeless = RunWithoutAdministrator([&] {
    unsetenv("HOME");
    const DWORD error = Write(kUser, L"Software\\ZarnHomeless", nullptr, L"x");
    return error != ERROR_SUCCESS ? std::string() : std::string("a HOME-less write succeeded");
  });
  if (geteuid() == 0) {
    ASSERT_TRUE(homeless.has_value());
    EXPECT_EQ(*homeless, "");
  }
  // Key names are folded to lower case on disk, so the folder is looked for as "zarnhomeless".
  // This check applies whether or not the child could be run.
  EXPECT_FALSE(fs::exists(shared / "software" / "zarnhomeless"));

  // With an error code the removal reports a failure instead of throwing, so a cleanup that does
  // not succeed leaves the test's result alone.
  std::error_code ignored;
  fs::remove_all(
      shared_existed ? shared / "software" / "zarnplantedbyanotheruser" : fs::path("/tmp/.config"),
      ignored);
}

}  // namespace
}  // namespace zarn::platform
