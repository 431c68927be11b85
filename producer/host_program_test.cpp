// The host program search: the variable wins and is never silently replaced,
// PATH is searched in order past entries that are not programs, and the
// failure names every place looked at.
#include "producer/host_program.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::producer {
namespace {

using zarn::testing::ScopedEnvironment;

class HostProgramTest : public ::testing::Test {
 protected:
  // A file named like the host in `folder` (made if missing), runnable or not.
  std::string Plant(const std::string& folder, bool runnable) {
    const std::string path = folder_.path() + "/" + folder;
    std::error_code ignored;  // an existing folder is the one wanted
    std::filesystem::create_directory(path, ignored);
    const std::string program = path + "/zarn-camera-host";
    std::ofstream(program) << "#!/bin/sh\n";
    using std::filesystem::perms;
    std::filesystem::permissions(
        program, runnable ? perms::owner_all : perms::owner_read | perms::owner_write);
    return program;
  }

  testing::TemporaryFolder folder_;
};

TEST_F(HostProgramTest, TheVariableNamesTheProgram) {
  const std::string program = Plant("named", true);
  Plant("on-path", true);
  ScopedEnvironment host(kHostVariable, program);
  ScopedEnvironment path("PATH", folder_.path() + "/on-path");
  std::string error;
  EXPECT_EQ(FindHostProgram(&error), program);
}

TEST_F(HostProgramTest, AVariableNamingNoProgramIsAnErrorNotAFallback) {
  Plant("on-path", true);
  for (const std::string& named : {Plant("not-runnable", false), folder_.path() + "/missing"}) {
    ScopedEnvironment host(kHostVariable, named);
    ScopedEnvironment path("PATH", folder_.path() + "/on-path");
    std::string error;
    EXPECT_EQ(FindHostProgram(&error), "");
    EXPECT_NE(error.find("ZARN_CAMERA_HOST names \"" + named + "\", which is not a program"),
              std::string::npos)
        << error;
  }
}

TEST_F(HostProgramTest, PathIsSearchedInOrderPastWhatIsNotAProgram) {
  Plant("first", false);
  Plant("second", true);
  Plant("third", true);
  ScopedEnvironment host(kHostVariable, std::nullopt);
  ScopedEnvironment path("PATH", "::" + folder_.path() + "/missing:" + folder_.path() + "/first:" +
                                     folder_.path() + "/second/:" + folder_.path() + "/third");
  std::string error;
  // Beside the test program there is no host, so PATH decides.
  EXPECT_EQ(FindHostProgram(&error), folder_.path() + "/second/zarn-camera-host") << error;
}

TEST_F(HostProgramTest, NotFoundNamesEveryPlaceLookedAt) {
  ScopedEnvironment host(kHostVariable, std::nullopt);
  ScopedEnvironment path("PATH", folder_.path() + "/nothing-here");
  std::string error;
  EXPECT_EQ(FindHostProgram(&error), "");
  for (const std::string& part :
       {std::string("zarn-camera-host was not found"), std::string("ZARN_CAMERA_HOST is not set"),
        std::string("it is not beside the producer library ("),
        "not on PATH (" + folder_.path() + "/nothing-here)"}) {
    EXPECT_NE(error.find(part), std::string::npos) << "wanted: " << part << "\ngot: " << error;
  }
}

}  // namespace
}  // namespace zarn::producer
