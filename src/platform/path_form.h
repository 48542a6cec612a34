// The form in which a Windows path is handed to the system's wide file
// calls. Plain text and pure logic, so that it is tested on every build.
#ifndef VARNEL_PLATFORM_PATH_FORM_H_
#define VARNEL_PLATFORM_PATH_FORM_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

/// The longest full path, in UTF-16 units, that the wide file calls take
/// in the plain form (MAX_PATH less its terminator).
constexpr std::size_t kPlainPathLimit = 259;

/// True for a path that names the same file whatever the current directory
/// (a drive and its root, a UNC share, or the `\\?\` and `\\.\` forms).
bool IsFullyQualified(std::u16string_view path);

/// The form of `path` that makes the wide file calls reach exactly the file
/// it spells. A path the plain form reaches keeps it, with `/` read as `\`
/// and runs of separators folded into one, as the system reads them. A path
/// the plain form cannot reach (its full path longer than kPlainPathLimit,
/// or a name in it that ends in `.` or a blank, which the plain form would
/// strip and so reach a neighbour) is made full against `current_directory`
/// when it is relative, has its `.` and `..` names resolved and its runs of
/// separators folded, and goes in the extended-length form: `\\?\C:\...`,
/// or `\\?\UNC\server\share\...` for a share. A path already in the
/// extended-length form only has its runs of separators folded (a drive
/// root's marker path doubles its `\`, which that form does not fold). A
/// path relative to another drive's current directory keeps the plain form.
std::u16string SystemPathForm(std::u16string_view path, std::u16string_view current_directory);

}  // namespace varnel

#endif  // VARNEL_PLATFORM_PATH_FORM_H_
