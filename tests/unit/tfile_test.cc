// TFile: sizes, reads and the messages of its errors.
#include "TFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace sitebox {
namespace {

class FileClass : public test::Sandbox {};

// Covers reading, end of file, sizes beyond 32 bits and creation modes, each on a file in the
// sandbox folder.
TEST_F(FileClass, SizesReadsAndErrors) {
  Put("five", "12345");
  TFile f(Path("five"), TFileAccess::kRead, TFileShare::kRead, TFileCreation::kOpenExisting);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.GetSize64(), 5);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "123");
  try {
    // Read has consumed three of the five bytes, so asking for three more must throw rather than
    // return a short count.
    f.ReadBuffer(buf, 3);  // only two are left
    ADD_FAILURE();
  } catch (const EFileError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<std::uint32_t>(kEndOfFileError));
    EXPECT_STREQ(e.what(), "No data available");
  }

  int fd = open(Path("big").c_str(), O_CREAT | O_WRONLY, 0600);
  // ftruncate sets the length without writing data, so a file over 2 GiB costs almost no disk
  // space.
  ASSERT_EQ(ftruncate(fd, (1LL << 31) + 7), 0);
  close(fd);
  TFile big(Path("big"), TFileAccess::kRead, TFileShare::kNone, TFileCreation::kOpenExisting);
  EXPECT_EQ(big.GetSize64(), (1LL << 31) + 7);
  // GetSize caps at the largest signed 32-bit value instead of wrapping negative; GetSize64 gives
  // the true 2147483655.
  EXPECT_EQ(big.GetSize(), 2147483647);

  // kCreateNew must refuse a name that already exists.
  EXPECT_THROW(
      TFile(Path("five"), TFileAccess::kWrite, TFileShare::kNone, TFileCreation::kCreateNew),
      EFileError);
  TFile created(Path("new"), TFileAccess::kWrite, TFileShare::kNone, TFileCreation::kCreateNew);
  EXPECT_TRUE(std::filesystem::exists(Path("new")));
}

TEST(FileErrors, MessagesLoseTrailingPunctuationAndUnknownCodesGetANumber) {
  EXPECT_EQ(SysErrorText(ENOENT), "No such file or directory");
  // An unknown code has no system text, so the raised message falls back to the number.
  EXPECT_EQ(SysErrorText(987654), "");
  bool raised = false;
  try {
    RaiseFileError(987654);
  } catch (const EFileError& e) {
    raised = true;
    EXPECT_STREQ(e.what(), "File I/O error 987654");
    EXPECT_EQ(e.ErrorCode, 987654u);
  }
  EXPECT_TRUE(raised) << "RaiseFileError returned without raising";
}

}  // namespace
}  // namespace sitebox
