#include "TFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sitebox {
namespace {

constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
constexpr int kCreation[] = {O_CREAT | O_TRUNC, O_CREAT | O_EXCL, 0, O_CREAT, O_TRUNC};

}  // namespace

std::string SysErrorText(int code) {
  char buf[1024];
  // The GNU strerror_r returns its text, which may not be in buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  // glibc makes up "Unknown error N" for codes it has no text for; that is no
  // text of the system's.
  if (text.rfind("Unknown error", 0) == 0) return {};
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    if (c <= ' ' || c == '.' || c == 0x7f) {
      text.pop_back();
    } else {
      break;
    }
  }
  return text;
}

void RaiseFileError(int code) {
  std::string text = SysErrorText(code);
  if (text.empty()) text = "File I/O error " + std::to_string(code);
  throw EFileError(text, static_cast<std::uint32_t>(code));
}

void RaiseFileError() {
  RaiseFileError(errno);
}

TFile::TFile(const std::string& name, TFileAccess access, TFileShare, TFileCreation creation) {
  const int flags = kAccess[static_cast<int>(access)] | kCreation[static_cast<int>(creation)] |
                    O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  fd_ = open(name.c_str(), flags, 0644);
  if (fd_ < 0) RaiseFileError();
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd_);
    fd_ = -1;
    RaiseFileError(err);
  }
  // O_NONBLOCK only guarded the open against FIFOs; a regular file does not
  // need it, and it must not leak into later reads.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  opened_ = true;
}

TFile::~TFile() {
  if (opened_) close(fd_);
}

std::int64_t TFile::GetSize64() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) RaiseFileError();
  return st.st_size;
}

std::int32_t TFile::GetSize() const {
  const std::int64_t size = GetSize64();
  return size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
}

std::size_t TFile::Read(void* buffer, std::size_t count) {
  while (true) {
    ssize_t n = read(fd_, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) RaiseFileError();
  }
}

void TFile::ReadBuffer(void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = Read(p + done, count - done);
    if (n == 0) RaiseFileError(kEndOfFileError);
    done += n;
  }
}

}  // namespace sitebox
