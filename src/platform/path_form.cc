#include "platform/path_form.h"

#include <vector>

namespace varnel {

namespace {

using Names = std::vector<std::u16string>;

// `\`, and `/` unless `backslash_only` (the extended-length form reads `/`
// as part of a name).
bool IsSeparator(char16_t c, bool backslash_only = false) {
  return c == u'\\' || (!backslash_only && c == u'/');
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// `\\?\` (extended-length) or `\\.\` (device namespace).
bool HasExtendedPrefix(std::u16string_view path) {
  return path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' &&
         (path[2] == u'?' || path[2] == u'.') && path[3] == u'\\';
}

bool IsDriveAbsolute(std::u16string_view path) {
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]);
}

bool IsUnc(std::u16string_view path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// Splits at separators; empty names from runs of separators are dropped.
Names Split(std::u16string_view text, bool backslash_only = false) {
  Names names;
  std::u16string name;
  for (const char16_t c : text) {
    if (IsSeparator(c, backslash_only)) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// Folds every run of separators after the first `keep` characters into
// one `\`.
std::u16string Fold(std::u16string_view path, std::size_t keep, bool backslash_only) {
  std::u16string out(path.substr(0, keep));
  for (std::size_t i = keep; i < path.size(); ++i) {
    if (!IsSeparator(path[i], backslash_only)) {
      out += path[i];
    } else if (out.size() <= keep || out.back() != u'\\') {
      out += u'\\';
    }
  }
  return out;
}

bool IsDotName(const std::u16string& name) { return name == u"." || name == u".."; }

// A full path as the root of its extended-length form (`\\?\C:`,
// `\\?\UNC\server\share`) and the names below it. `drive` is the drive
// letter, or 0. False for a path that is not full.
struct FullPath {
  std::u16string root;
  char16_t drive = 0;
  Names names;
};

bool ParseFull(std::u16string_view path, FullPath& full) {
  if (HasExtendedPrefix(path)) {
    Names names = Split(path.substr(4), true);
    if (names.empty()) return false;
    std::size_t root_names = 1;
    if (names[0] == u"UNC") root_names = 3;
    if (names.size() < root_names) return false;
    full.root = path.substr(0, 4);
    for (std::size_t i = 0; i < root_names; ++i) full.root += (i ? u"\\" : u"") + names[i];
    if (root_names == 1 && names[0].size() == 2 && names[0][1] == u':')
      full.drive = Upper(names[0][0]);
    full.names.assign(names.begin() + static_cast<std::ptrdiff_t>(root_names), names.end());
    return true;
  }
  if (IsDriveAbsolute(path)) {
    full.drive = Upper(path[0]);
    full.root = u"\\\\?\\";
    full.root += path.substr(0, 2);
    full.names = Split(path.substr(2));
    return true;
  }
  if (IsUnc(path)) {
    Names names = Split(path);
    // A server or share named `.` or `..` is no root that the extended
    // form could spell; such a path keeps the plain form.
    if (names.size() < 2 || IsDotName(names[0]) || IsDotName(names[1])) return false;
    full.root = u"\\\\?\\UNC\\" + names[0] + u"\\" + names[1];
    full.names.assign(names.begin() + 2, names.end());
    return true;
  }
  return false;
}

// A name that the plain form would change: it strips a trailing `.` or
// blank from every name but `.` and `..`.
bool PlainFormStrips(const std::u16string& name) {
  if (IsDotName(name)) return false;
  return !name.empty() && (name.back() == u'.' || name.back() == u' ');
}

}  // namespace

bool IsFullyQualified(std::u16string_view path) {
  return HasExtendedPrefix(path) || IsDriveAbsolute(path) || IsUnc(path);
}

std::u16string SystemPathForm(std::u16string_view path, std::u16string_view current_directory) {
  if (HasExtendedPrefix(path)) return Fold(path, 4, true);
  std::u16string plain = Fold(path, IsUnc(path) ? 2 : 0, false);
  if (plain.empty()) return plain;

  const bool full = IsFullyQualified(plain);
  const std::size_t full_length = full ? plain.size() : current_directory.size() + 1 + plain.size();
  bool strips = false;
  for (const std::u16string& name : Split(plain)) strips = strips || PlainFormStrips(name);
  if (full_length <= kPlainPathLimit && !strips) return plain;

  // The root and the names below it: of the path itself, or of the current
  // directory followed by the relative path's names.
  FullPath parsed;
  if (!ParseFull(full ? std::u16string_view(plain) : current_directory, parsed)) return plain;
  if (!full) {
    std::u16string_view rest = plain;
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == u':') {
      // Relative to that drive's own current directory, which only the
      // system knows unless it is the current drive.
      if (Upper(rest[0]) != parsed.drive) return plain;
      rest.remove_prefix(2);
    }
    if (!rest.empty() && rest[0] == u'\\') parsed.names.clear();  // from the root
    const Names more = Split(rest);
    parsed.names.insert(parsed.names.end(), more.begin(), more.end());
  }

  Names resolved;
  for (const std::u16string& name : parsed.names) {
    if (name == u".") continue;
    if (name == u"..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(name);
  }
  std::u16string out = parsed.root;
  for (const std::u16string& name : resolved) out += u"\\" + name;
  if (resolved.empty()) out += u'\\';
  return out;
}

}  // namespace varnel
