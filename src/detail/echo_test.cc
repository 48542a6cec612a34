#include "detail/echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace varnel {
namespace {

const std::string kPath = "/d/E3.$$$";

std::string Tagged(const std::string& piece) { return "[ERROR#] " + piece; }

struct EchoCase {
  const char* name;
  std::string text;
  std::vector<std::string> pieces;  // echoed, each after the tag
};

// The table shared with the end-to-end suite (tests/echo_cases.py).
std::vector<EchoCase> EchoCases() {
  return {
#include "echo_cases.inc"
  };
}

// Every case, with the file's bytes arriving in reads of several sizes: the
// text rules must not depend on where a read ends.
class EchoTextTest : public testing::TestWithParam<std::tuple<EchoCase, std::size_t>> {};

TEST_P(EchoTextTest, WritesTheTaggedPiecesThenALineEnd) {
  const auto& [c, read_size] = GetParam();
  FakePlatform platform;
  platform.AddFile(kPath, c.text);
  platform.read_size_limit = read_size;
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, kPath);
  std::string output;
  for (const std::string& piece : c.pieces) output += Tagged(piece);
  EXPECT_EQ(platform.output, output + "\n");
  EXPECT_EQ(platform.open_files, 0);
  EXPECT_EQ(platform.entries[kPath].content, c.text);  // left as it was
}

INSTANTIATE_TEST_SUITE_P(Table, EchoTextTest,
                         testing::Combine(testing::ValuesIn(EchoCases()),
                                          testing::Values(1, 2, 253, 254, 255, 65536)),
                         [](const testing::TestParamInfo<EchoTextTest::ParamType>& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_Read" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

TEST(EchoTest, AFileThatCannotBeOpenedWritesNothing) {
  FakePlatform platform;
  platform.AddDirectory("/d/E2.$$$");
  platform.AddFile(kPath, "text\n");
  platform.unreadable.insert(kPath);
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, "/d/E1.$$$");
  EchoDetailFile(platform, console, "/d/E2.$$$");
  EchoDetailFile(platform, console, kPath);
  EXPECT_EQ(platform.output, "");
}

TEST(EchoTest, AFailedReadEndsTheTextAfterWhatItTook) {
  FakePlatform platform;
  platform.AddFile(kPath, "first\nsecond line\nthird\n");
  platform.read_size_limit = 4;
  platform.read_fails_at = 10;  // in the middle of "second"
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, kPath);
  EXPECT_EQ(platform.output, Tagged("first\n") + Tagged("seco") + "\n");
  EXPECT_EQ(platform.EventsStartingWith("read failed").size(), 1u);  // not repeated
  EXPECT_EQ(platform.open_files, 0);
}

TEST(EchoTest, EachPieceIsWrittenBeforeTheNextReadAndTheFileClosedBeforeTheLineEnd) {
  FakePlatform platform;
  platform.AddFile(kPath, "a\nb\n");
  platform.read_size_limit = 2;
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, kPath);
  EXPECT_EQ(platform.events,
            (std::vector<std::string>{"open " + kPath, "read 2", "write [ERROR#] a\n", "read 2",
                                      "write [ERROR#] b\n", "read 0", "close", "write \n"}));
}

TEST(EchoTest, AGrowingFileIsEchoedAsFarAsEachReadReaches) {
  FakePlatform platform;
  platform.AddFile(kPath, "one\n");
  platform.read_size_limit = 4;
  int reads = 0;
  platform.on_read = [&] {
    // The sending program appends just before the monitor's 2nd read.
    if (++reads == 2) platform.entries[kPath].content += "two\n";
  };
  ConsoleStream console(platform);
  EchoDetailFile(platform, console, kPath);
  EXPECT_EQ(platform.output, Tagged("one\n") + Tagged("two\n") + "\n");
  // The 3rd read found nothing more: the echo ended there without waiting.
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace varnel
