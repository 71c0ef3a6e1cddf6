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

}  // namespace sitebox
