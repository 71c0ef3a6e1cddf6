// TFile: a thin owner of an open file, and EFileError, the error it raises.
#pragma once

#include <cstdint>
#include <string>

#include "errors.h"

namespace sitebox {

// Each enumeration is an index into a table of open flags, so that a caller
// states the access it needs by name rather than by open(2) flags.
enum class TFileAccess { kRead = 0, kWrite = 1, kReadWrite = 2 };
// Linux has no share modes: every open file can be opened again by others.
// The value is kept so that callers state what they expect.
enum class TFileShare { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };
enum class TFileCreation {
  kCreateAlways = 0,
  kCreateNew = 1,
  kOpenExisting = 2,
  kOpenAlways = 3,
  kTruncateExisting = 4,
};

// A failed file operation: the system's reason as the message and its error
// code (an errno value) in ErrorCode.
class EFileError : public Exception {
 public:
  EFileError(const std::string& message, std::uint32_t code)
      : Exception(message), ErrorCode(code) {}
  std::uint32_t ErrorCode;
};

// The system's text for an error code without trailing blanks, control
// characters and full stops; empty when the system has no text for it.
std::string SysErrorText(int code);
// Raises EFileError for the current errno (the message "File I/O error N"
// when the system has no text for it).
[[noreturn]] void RaiseFileError();
[[noreturn]] void RaiseFileError(int code);

// ReadBuffer's "the file ended first": errno has no code of its own for a
// read that ends early, and ENODATA ("no data available") says it best.
inline constexpr int kEndOfFileError = 61;  // ENODATA

class TFile {
 public:
  // Opens the file; raises EFileError when it cannot be opened. Only regular
  // files are opened: a folder, a FIFO or a device is refused (EISDIR or
  // EINVAL) so that no read can block or surprise the caller.
  TFile(const std::string& name, TFileAccess access, TFileShare share, TFileCreation creation);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Raises EFileError when the size cannot be taken.
  std::int64_t GetSize64() const;
  // GetSize64 capped at 2147483647.
  std::int32_t GetSize() const;
  // Up to `count` bytes; the number read. Raises EFileError when reading fails.
  std::size_t Read(void* buffer, std::size_t count);
  // Exactly `count` bytes; a short read raises EFileError with kEndOfFileError.
  void ReadBuffer(void* buffer, std::size_t count);

  int Handle() const { return fd_; }
  bool IsOpen() const { return opened_; }

 private:
  int fd_ = -1;
  bool opened_ = false;
};

}  // namespace sitebox
