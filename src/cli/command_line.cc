#include "cli/command_line.h"

namespace varnel::cli {

namespace {

// The spec named `--name`; null if none is.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (spec.long_name != nullptr && name == spec.long_name) return &spec;
  }
  return nullptr;
}

// The spec named `-letter`; null if none is.
const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char letter) {
  for (const OptionSpec& spec : specs) {
    if (spec.short_name != '\0' && spec.short_name == letter) return &spec;
  }
  return nullptr;
}

}  // namespace

std::string OptionName(const OptionSpec& spec) {
  if (spec.long_name != nullptr) return std::string("--") + spec.long_name;
  return std::string("-") + spec.short_name;
}

CommandLine ReadCommandLine(const std::vector<std::string>& args,
                            const std::vector<OptionSpec>& specs) {
  CommandLine line;
  auto fail = [&line](std::string message) {
    line.options.clear();
    line.error = std::move(message);
    return line;
  };
  auto found = [&](const OptionSpec* spec, std::string value) {
    line.options.push_back(
        FoundOption{static_cast<std::size_t>(spec - specs.data()), std::move(value)});
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      if (i + 1 < args.size()) return fail("unexpected argument '" + args[i + 1] + "'");
      break;
    }
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionSpec* spec = FindLong(specs, name);
      if (spec == nullptr) return fail("unknown option '--" + name + "'");
      if (spec->value == nullptr) {
        if (equals != std::string::npos) return fail(OptionName(*spec) + " takes no value");
        found(spec, std::string());
      } else if (equals != std::string::npos) {
        found(spec, word.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        found(spec, args[++i]);
      } else {
        return fail(OptionName(*spec) + " needs " + spec->value);
      }
      continue;
    }
    if (word.size() < 2 || word[0] != '-') return fail("unexpected argument '" + word + "'");
    // One or more short options: flags, the last perhaps with its value.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const OptionSpec* spec = FindShort(specs, word[at]);
      if (spec == nullptr) return fail(std::string("unknown option '-") + word[at] + "'");
      if (spec->value == nullptr) {
        found(spec, std::string());
        continue;
      }
      if (at + 1 < word.size()) {
        found(spec, word.substr(at + 1));
      } else if (i + 1 < args.size()) {
        found(spec, args[++i]);
      } else {
        return fail(std::string("-") + word[at] + " needs " + spec->value);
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
