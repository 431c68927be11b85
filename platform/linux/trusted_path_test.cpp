#include "platform/linux/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/without_administrator.h"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

// Another user's uid, for the rows that need files of someone else.
constexpr uid_t kStranger = testing::kNobody - 1;

// What a case builds under its folder: `file` is the path it registers.
struct Layout {
  fs::path folder;
  fs::path file;
  uid_t hive_owner;
};

void MakeFile(const fs::path& file, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "library";
  ASSERT_EQ(chmod(file.c_str(), mode), 0) << file;
}

void Own(const fs::path& path, uid_t owner) {
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

struct Case {
  const char* name;
  bool needs_root;  // it makes files owned by someone else
  void (*build)(const Layout&);
  const char* refusal;  // empty: the path is trusted
};

constexpr Case kCases[] = {
    // Owned by root or the hive's owner, writable by nobody else.
    {"file of root", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file, 0);
     },
     ""},
    {"file and folder of the hive's owner", false,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file.parent_path(), l.hive_owner);
       Own(l.file, l.hive_owner);
     },
     ""},
    {"link into a trusted folder", false,
     [](const Layout& l) {
       MakeFile(l.folder / "real" / "lib.so");
       fs::create_directories(l.file.parent_path());
       fs::create_symlink(l.folder / "real" / "lib.so", l.file);
     },
     ""},
    // Another user could swap the file or a folder above it.
    {"file of another user", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file, kStranger);
     },
     "belongs to uid"},
    {"folder of another user", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file.parent_path(), kStranger);
     },
     "belongs to uid"},
    {"group-writable file", false, [](const Layout& l) { MakeFile(l.file, 0664); },
     "lib.so is writable by its group"},
    {"world-writable folder above", false,
     [](const Layout& l) {
       MakeFile(l.file);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 0777), 0);
     },
     "is writable by everyone"},
    // A sticky folder, as /tmp: others may add entries but not rename or
    // remove one that is not theirs, so only the entry below it counts.
    {"sticky world-writable folder above a file of this user", false,
     [](const Layout& l) {
       MakeFile(l.file);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 01777), 0);
     },
     ""},
    {"sticky group-writable folder above a folder of the hive's owner", false,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file.parent_path(), l.hive_owner);
       Own(l.file, l.hive_owner);
       ASSERT_EQ(chmod(l.folder.c_str(), 01770), 0);
     },
     ""},
    {"sticky folder above a file of root", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file, 0);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 01777), 0);
     },
     ""},
    {"sticky folder above a file of another user", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file, kStranger);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 01777), 0);
     },
     "lib.so belongs to uid"},
    {"sticky folder above a folder of another user", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file.parent_path(), kStranger);
       ASSERT_EQ(chmod(l.folder.c_str(), 01777), 0);
     },
     "lib belongs to uid"},
    {"sticky folder of another user", true,
     [](const Layout& l) {
       MakeFile(l.file);
       Own(l.file.parent_path(), kStranger);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 01777), 0);
     },
     "lib belongs to uid"},
    {"sticky world-writable folder above a world-writable folder", false,
     [](const Layout& l) {
       MakeFile(l.file);
       ASSERT_EQ(chmod(l.file.parent_path().c_str(), 0777), 0);
       ASSERT_EQ(chmod(l.folder.c_str(), 01777), 0);
     },
     "lib is writable by everyone"},
    {"world-writable file with the sticky bit", false,
     [](const Layout& l) { MakeFile(l.file, 01666); }, "lib.so is writable by everyone"},
    {"sticky world-writable folder named as the file", false,
     [](const Layout& l) {
       fs::create_directories(l.file);
       ASSERT_EQ(chmod(l.file.c_str(), 01777), 0);
     },
     "lib.so is writable by everyone"},
    {"link into an untrusted folder", false,
     [](const Layout& l) {
       MakeFile(l.folder / "open" / "lib.so");
       ASSERT_EQ(chmod((l.folder / "open").c_str(), 0777), 0);
       fs::create_directories(l.file.parent_path());
       fs::create_symlink(l.folder / "open" / "lib.so", l.file);
     },
     "open is writable by everyone"},
    {"missing file", false, [](const Layout& l) { fs::create_directories(l.file.parent_path()); },
     "No such file"},
    {"folder, not a file", false, [](const Layout& l) { fs::create_directories(l.file); },
     "is not a regular file"},
};

// Each case in its own folder under the build tree, which is trusted (it
// must be: the tests load libraries from it).
TEST(TrustedPathTest, Cases) {
  const fs::path base = fs::path(ZARN_TRUSTED_TEST_ROOT) / "trusted_path_test";
  fs::remove_all(base);
  fs::create_directories(base);
  std::string reason;
  if (!TrustedFilePath(base.string() + "/.", geteuid(), &reason)) {
    // Only "not a regular file" is expected of a trusted folder.
    ASSERT_NE(reason.find("not a regular file"), std::string::npos)
        << "the build tree itself is not trusted: " << reason;
  }
  const bool root = geteuid() == 0;
  // As root the hive's owner is another user, so "the owner's own" differs
  // from "root's".
  const uid_t hive_owner = root ? testing::kNobody : geteuid();
  int skipped = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::printf("[  SKIPPED ] case \"%s\" needs root to make files of another user\n", c.name);
      ++skipped;
      continue;
    }
    const fs::path folder = base / std::to_string(&c - kCases);
    const Layout layout{folder, folder / "lib" / "lib.so", hive_owner};
    c.build(layout);
    reason.clear();
    const auto trusted = TrustedFilePath(layout.file.string(), hive_owner, &reason);
    if (c.refusal[0] == '\0') {
      ASSERT_TRUE(trusted) << reason;
      EXPECT_EQ(*trusted, fs::canonical(layout.file).string());
    } else {
      EXPECT_FALSE(trusted);
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
    }
  }
  fs::remove_all(base);
  if (skipped != 0) std::printf("%d of the cases skipped: not run as root\n", skipped);
}

// The real /tmp: a folder made there is trusted when it belongs to root or
// the hive's owner, and refused when it belongs to anyone else.
TEST(TrustedPathTest, FoldersUnderTmp) {
  const bool root = geteuid() == 0;
  const uid_t hive_owner = root ? testing::kNobody : geteuid();
  struct TmpCase {
    const char* name;
    uid_t folder_owner;
    bool needs_root;
    const char* refusal;
  };
  const TmpCase cases[] = {
      {"folder of the hive's owner", hive_owner, root, ""},
      {"folder of root", 0, true, ""},
      {"folder of another user", kStranger, true, "belongs to uid"},
  };
  for (const TmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::printf("[  SKIPPED ] case \"%s\" needs root to own files for others\n", c.name);
      continue;
    }
    char pattern[] = "/tmp/zarn-trusted-path.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(MakeFile(folder / "lib.so"));
    ASSERT_NO_FATAL_FAILURE(Own(folder, c.folder_owner));
    std::string reason;
    const auto trusted = TrustedFilePath((folder / "lib.so").string(), hive_owner, &reason);
    if (c.refusal[0] == '\0') {
      EXPECT_TRUE(trusted) << reason;
    } else {
      EXPECT_FALSE(trusted);
      EXPECT_NE(reason.find(folder.string() + " " + c.refusal), std::string::npos) << reason;
    }
    fs::remove_all(folder);
  }
}

// The machine's hive trusts root alone; the user's the user too. The system's
// own libraries stay loadable for both.
TEST(TrustedPathTest, HiveOwners) {
  EXPECT_EQ(RegistryHiveOwner(RegistryHive::kLocalMachine), 0u);
  EXPECT_EQ(RegistryHiveOwner(RegistryHive::kCurrentUser), geteuid());
  EXPECT_EQ(RegistrationHive(),
            geteuid() == 0 ? RegistryHive::kLocalMachine : RegistryHive::kCurrentUser);
  std::string reason;
  EXPECT_TRUE(TrustedFilePath("/bin/sh", 0, &reason)) << reason;
}

}  // namespace
}  // namespace zarn::platform
