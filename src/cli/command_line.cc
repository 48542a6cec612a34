#include "cli/command_line.h"

namespace varnel::cli {

namespace {

// The rule named `--name`; null if none is.
const OptionRule* FindLong(const std::vector<OptionRule>& rules, const std::string& name) {
  for (const OptionRule& rule : rules) {
    if (rule.long_name != nullptr && name == rule.long_name) return &rule;
  }
  return nullptr;
}

// The rule named `-letter`; null if none is.
const OptionRule* FindShort(const std::vector<OptionRule>& rules, char letter) {
  for (const OptionRule& rule : rules) {
    if (rule.short_name != '\0' && rule.short_name == letter) return &rule;
  }
  return nullptr;
}

}  // namespace

std::string OptionName(const OptionRule& rule) {
  if (rule.long_name != nullptr) return std::string("--") + rule.long_name;
  return std::string("-") + rule.short_name;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args,
                            const std::vector<OptionRule>& rules, bool takes_command) {
  CommandLine line;
  auto fail = [&line](std::string message) {
    line.options.clear();
    line.error = std::move(message);
    return line;
  };
  auto found = [&](const OptionRule* rule, std::string value) {
    line.options.push_back(
        FoundOption{static_cast<std::size_t>(rule - rules.data()), std::move(value)});
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      if (takes_command) {
        line.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      } else if (i + 1 < args.size()) {
        return fail("unexpected argument '" + args[i + 1] + "'");
      }
      break;
    }
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionRule* rule = FindLong(rules, name);
      if (rule == nullptr) return fail("unknown option '--" + name + "'");
      if (rule->value == nullptr) {
        if (equals != std::string::npos) return fail(OptionName(*rule) + " takes no value");
        found(rule, std::string());
      } else if (equals != std::string::npos) {
        found(rule, word.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        found(rule, args[++i]);
      } else {
        return fail(OptionName(*rule) + " needs " + rule->value);
      }
      continue;
    }
    if (word.size() < 2 || word[0] != '-') return fail("unexpected argument '" + word + "'");
    // One or more short options: flags, the last perhaps with its value.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const OptionRule* rule = FindShort(rules, word[at]);
      if (rule == nullptr) return fail(std::string("unknown option '-") + word[at] + "'");
      if (rule->value == nullptr) {
        found(rule, std::string());
        continue;
      }
      if (at + 1 < word.size()) {
        found(rule, word.substr(at + 1));
      } else if (i + 1 < args.size()) {
        found(rule, args[++i]);
      } else {
        return fail(std::string("-") + word[at] + " needs " + rule->value);
      }
      break;
    }
  }
  return line;
}

bool ReadNumber(const std::string& text, long long low, long long high, long long& number) {
  if (text.empty() || text.size() > 18) return false;
  long long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + (digit - '0');
  }
  if (value < low || value > high) return false;
  number = value;
  return true;
}

}  // namespace varnel::cli
