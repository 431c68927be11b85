// What every tool's command line promises a user: --help and --version answer
// on standard output and exit 0, the help lists each option on a line of its
// own with an example, and an unknown option is refused with the usage.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace zarn::tools {
namespace {

using zarn::testing::ChildProcess;

struct Tool {
  const char* name;
  const char* path;
  const char* option;  // one that must have a line of its own in the help
};

constexpr Tool kTools[] = {
    {"zarn-feed", ZARN_FEED_PATH, "  --width W "},
    {"zarn-capture", ZARN_CAPTURE_PATH, "  --until-interrupted "},
    {"zarn-regsvr", ZARN_REGSVR_PATH, "  --unregister "},
};

TEST(ToolCommandLineTest, HelpAndVersionAnswerAndExitZero) {
  for (const Tool& tool : kTools) {
    ChildProcess help(tool.path, {"--help"}, {}, true);
    EXPECT_EQ(help.Wait(), 0) << tool.name;
    EXPECT_EQ(help.output().rfind(std::string("Usage: ") + tool.name, 0), 0u) << help.output();
    for (const char* part : {tool.option, "\n  --help ", "\n  --version ", "\nExamples:\n"}) {
      EXPECT_NE(help.output().find(part), std::string::npos) << tool.name << " lacks " << part;
    }
    EXPECT_EQ(help.error(), "") << tool.name;

    ChildProcess version(tool.path, {"--version"}, {}, true);
    EXPECT_EQ(version.Wait(), 0) << tool.name;
    EXPECT_EQ(version.output(), std::string(tool.name) + " " + ZARN_VERSION + "\n");
  }
}

TEST(ToolCommandLineTest, AnUnknownOptionIsRefusedWithTheUsage) {
  for (const Tool& tool : kTools) {
    ChildProcess run(tool.path, {"--no-such-option"}, {}, true);
    EXPECT_NE(run.Wait(), 0) << tool.name;
    EXPECT_NE(run.error().find(std::string("Usage: ") + tool.name), std::string::npos)
        << tool.name << ": " << run.error();
    EXPECT_EQ(run.output(), "") << tool.name;
  }
}

}  // namespace
}  // namespace zarn::tools
