#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::cli {
namespace {

const std::vector<OptionRule> kRules = {
    {'d', "dir", "a directory"}, {'n', "dry-run", nullptr}, {'v', "verbose", nullptr},
    {'\0', "runs", "a number"},  {'x', nullptr, nullptr},
};

// The options read, as "name=value" by long name (or the letter).
std::vector<std::string> Read(const std::vector<std::string>& args) {
  const CommandLine line = ReadCommandLine(args, kRules);
  EXPECT_EQ(line.error, "") << args.front();
  std::vector<std::string> found;
  for (const FoundOption& option : line.options) {
    const OptionRule& rule = kRules[option.rule];
    found.push_back((rule.long_name ? rule.long_name : std::string(1, rule.short_name)) +
                    (rule.value ? "=" + option.value : ""));
  }
  return found;
}

TEST(CommandLineTest, EverySpellingOfAnOption) {
  const std::vector<std::vector<std::string>> spellings = {
      {"-d", "a b"}, {"-da b"}, {"--dir", "a b"}, {"--dir=a b"}};
  for (const auto& args : spellings) {
    EXPECT_EQ(Read(args), (std::vector<std::string>{"dir=a b"})) << args.front();
  }
  // A value may look like an option, or be empty, or hold "=".
  EXPECT_EQ(Read({"--dir", "-n"}), (std::vector<std::string>{"dir=-n"}));
  EXPECT_EQ(Read({"--dir="}), (std::vector<std::string>{"dir="}));
  EXPECT_EQ(Read({"--dir=a=b"}), (std::vector<std::string>{"dir=a=b"}));
}

TEST(CommandLineTest, FlagsAloneOrGroupedInTheOrderGiven) {
  EXPECT_EQ(Read({"-nv", "--runs", "3", "-x", "-vdD"}),
            (std::vector<std::string>{"dry-run", "verbose", "runs=3", "x", "verbose", "dir=D"}));
  EXPECT_EQ(Read({"--verbose", "--"}), (std::vector<std::string>{"verbose"}));
  EXPECT_EQ(Read({}), (std::vector<std::string>{}));
}

TEST(CommandLineTest, EachMistakeIsNamedInOneLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--frob=1"}, "unknown option '--frob'"},
      {{"-nq"}, "unknown option '-q'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "extra"}, "unexpected argument 'extra'"},
      {{"--dir"}, "--dir needs a directory"},
      {{"-nd"}, "-d needs a directory"},
      {{"--verbose=yes"}, "--verbose takes no value"},
      {{"-v", "--runs"}, "--runs needs a number"},
  };
  for (const auto& [args, message] : cases) {
    const CommandLine line = ReadCommandLine(args, kRules);
    EXPECT_EQ(line.error, message) << args.front();
    EXPECT_TRUE(line.options.empty());
  }
}

TEST(ReadNumberTest, OnlyWholeNumbersInRange) {
  long long number = -1;
  EXPECT_TRUE(ReadNumber("20", 1, 60000, number));
  EXPECT_EQ(number, 20);
  for (const char* bad :
       {"", "0", "60001", "-1", "+3", " 3", "3 ", "1e3", "2.5", "0x10", "99999999999999999999"}) {
    EXPECT_FALSE(ReadNumber(bad, 1, 60000, number)) << bad;
  }
  EXPECT_EQ(number, 20);
}

}  // namespace
}  // namespace varnel::cli
