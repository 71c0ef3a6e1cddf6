// Exceptions that carry a message, as the product reports its failures.
#pragma once

#include <stdexcept>
#include <string>

namespace sitebox {

// The base exception class: every error the product raises by name derives
// from it, so a top-level handler can show any of them with one catch.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A command line the tool cannot take: the process ends with exit status 2,
// as command-line programs do for a usage error.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace sitebox
