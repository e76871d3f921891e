// The one error type of the engines: a message that names the file and the reason, the system's
// error number where there was one, and the path concerned. The binding turns it into a
// JavaScript Error; nothing here knows about Node-API.
#pragma once

#include <stdexcept>
#include <string>

#include "common/os/sys.h"

namespace extract {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int errnum = 0, std::string path = {})
      : std::runtime_error(message), errnum_(errnum), path_(std::move(path)) {}

  int errnum() const { return errnum_; }             // 0 when the system gave no error number
  const std::string& path() const { return path_; }  // empty when no single file is concerned
  const char* code() const;                          // "ENOENT", ... or nullptr

 private:
  int errnum_;
  std::string path_;
};

// Thrown when a job's cancel flag is seen (before the next block is read).
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was aborted"; }
};

// The system's text for an error number, thread-safe.
std::string systemReason(int errnum);

// The symbolic name of an error number ("ENOENT"), or nullptr for one not in the table.
const char* errnoName(int errnum);

// "<what> <path>: <system reason>", with the error number and path kept.
[[noreturn]] void throwSystemError(const std::string& what, const std::string& path, int errnum);
[[noreturn]] void throwSystemError(const std::string& what, const std::string& path, const sys::Status& status);

}  // namespace extract
