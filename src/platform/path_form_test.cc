#include "platform/path_form.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace varnel {
namespace {

struct FormCase {
  const char* name;
  std::u16string path;
  std::u16string current_directory;
  std::u16string form;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class SystemPathFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(SystemPathFormTest, GivesTheFormThatReachesThePath) {
  const FormCase& c = GetParam();
  EXPECT_EQ(SystemPathForm(c.path, c.current_directory), c.form);
}

const std::u16string kLong(260, u'd');  // one name past the plain limit

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SystemPathFormTest, testing::Values(
    // The plain form, folded as the system folds it.
    FormCase{"Plain", u"C:\\sms\\E5.$$$", u"", u"C:\\sms\\E5.$$$"},
    FormCase{"DriveRootDoubled", u"C:\\\\E5.$$$", u"", u"C:\\E5.$$$"},
    FormCase{"Slashes", u"Z:/tmp//sms/E5.$$$", u"", u"Z:\\tmp\\sms\\E5.$$$"},
    FormCase{"UncKeepsItsPair", u"\\\\srv\\share\\\\sms\\E1.$$$", u"", u"\\\\srv\\share\\sms\\E1.$$$"},
    FormCase{"RelativeStaysRelative", u"sms\\E5.$$$", u"C:\\work", u"sms\\E5.$$$"},
    FormCase{"DotsResolvedByTheSystem", u"C:\\a\\..\\b\\.\\E5.$$$", u"", u"C:\\a\\..\\b\\.\\E5.$$$"},
    FormCase{"NonAscii", u"C:\\\u041E\u0442\u043F\u0440\u0430\u0432\u043A\u0430 SMS\\E6.$$$", u"",
             u"C:\\\u041E\u0442\u043F\u0440\u0430\u0432\u043A\u0430 SMS\\E6.$$$"},
    FormCase{"Empty", u"", u"C:\\work", u""},
    // Exactly at the plain limit, and one past it.
    FormCase{"AtTheLimit", u"C:\\" + std::u16string(256, u'x'), u"", u"C:\\" + std::u16string(256, u'x')},
    FormCase{"PastTheLimit", u"C:\\" + std::u16string(257, u'x'), u"",
             u"\\\\?\\C:\\" + std::u16string(257, u'x')},
    // The extended-length form, for paths the plain form cannot reach.
    FormCase{"LongDrive", u"C:\\" + kLong + u"\\E5.$$$", u"", u"\\\\?\\C:\\" + kLong + u"\\E5.$$$"},
    FormCase{"LongDriveRootDoubled", u"C:\\\\" + kLong, u"", u"\\\\?\\C:\\" + kLong},
    FormCase{"LongUnc", u"\\\\srv\\share\\" + kLong + u"\\E1.$$$", u"",
             u"\\\\?\\UNC\\srv\\share\\" + kLong + u"\\E1.$$$"},
    FormCase{"LongWithDots", u"C:\\a\\.\\b\\..\\..\\..\\" + kLong, u"", u"\\\\?\\C:\\" + kLong},
    FormCase{"LongSlashes", u"C:/x//" + kLong + u"/E2.$$$", u"",
             u"\\\\?\\C:\\x\\" + kLong + u"\\E2.$$$"},
    FormCase{"LongRelative", u"..\\" + kLong + u"\\E5.$$$", u"C:\\work\\sub",
             u"\\\\?\\C:\\work\\" + kLong + u"\\E5.$$$"},
    FormCase{"LongRootRelative", u"\\" + kLong, u"D:\\work", u"\\\\?\\D:\\" + kLong},
    FormCase{"LongSameDriveRelative", u"d:" + kLong, u"D:\\work", u"\\\\?\\D:\\work\\" + kLong},
    FormCase{"LongOtherDriveRelative", u"E:" + kLong, u"D:\\work", u"E:" + kLong},
    FormCase{"LongRelativeToAShare", u"sms\\" + kLong, u"\\\\srv\\share\\x",
             u"\\\\?\\UNC\\srv\\share\\x\\sms\\" + kLong},
    FormCase{"LongRelativeToAnExtendedDirectory", u"..\\" + kLong, u"\\\\?\\C:\\a\\b",
             u"\\\\?\\C:\\a\\" + kLong},
    FormCase{"LongRelativeToAnExtendedShare", kLong, u"\\\\?\\UNC\\srv\\share",
             u"\\\\?\\UNC\\srv\\share\\" + kLong},
    FormCase{"LongRelativeWithoutADirectory", kLong, u"", kLong},
    // A share named `.` is no root of an extended-length path.
    FormCase{"LongUncDotShare", u"\\\\srv\\.\\" + kLong, u"", u"\\\\srv\\.\\" + kLong},
    // A name ending in a dot or a blank, which the plain form strips: a
    // folder `Zoo.` is not its neighbour `Zoo`.
    FormCase{"TrailingDot", u"C:\\Zoo.\\E5.$$$", u"", u"\\\\?\\C:\\Zoo.\\E5.$$$"},
    FormCase{"TrailingBlank", u"C:\\sms \\E5.$$$", u"", u"\\\\?\\C:\\sms \\E5.$$$"},
    FormCase{"TrailingDotRelative", u"Zoo.\\E5.$$$", u"C:\\w", u"\\\\?\\C:\\w\\Zoo.\\E5.$$$"},
    FormCase{"DotNamesAreNoTrailingDots", u"C:\\a\\..\\.\\E5.$$$", u"", u"C:\\a\\..\\.\\E5.$$$"},
    // Already extended: only the runs of separators are folded.
    FormCase{"ExtendedDriveRoot", u"\\\\?\\C:\\\\E5.$$$", u"", u"\\\\?\\C:\\E5.$$$"},
    FormCase{"ExtendedUnc", u"\\\\?\\UNC\\srv\\share\\sms\\E5.$$$", u"",
             u"\\\\?\\UNC\\srv\\share\\sms\\E5.$$$"},
    FormCase{"ExtendedKeepsDotsAndSlashes", u"\\\\?\\C:\\a.\\b/c\\E5.$$$", u"",
             u"\\\\?\\C:\\a.\\b/c\\E5.$$$"}),
    [](const testing::TestParamInfo<FormCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(IsFullyQualifiedTest, KnowsTheFormsThatNeedNoCurrentDirectory) {
  for (const char16_t* path :
       {u"C:\\x", u"c:/x", u"\\\\srv\\share", u"\\\\?\\C:\\x", u"\\\\.\\COM1"}) {
    EXPECT_TRUE(IsFullyQualified(path));
  }
  for (const char16_t* path : {u"x", u"C:x", u"\\x", u"/x", u"", u".\\x"}) {
    EXPECT_FALSE(IsFullyQualified(path));
  }
}

}  // namespace
}  // namespace varnel
