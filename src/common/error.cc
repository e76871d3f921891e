#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace extract {

namespace {

// strerror_r comes in a GNU form (returns char*) and an XSI form (returns int); overloads pick
// whichever the C library declares.
[[maybe_unused]] const char* reasonFrom(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* reasonFrom(const char* result, const char*) { return result; }

struct ErrnoName {
  int errnum;
  const char* name;
};

const ErrnoName kErrnoNames[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},     {EIO, "EIO"},       {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},     {EACCES, "EACCES"}, {EEXIST, "EEXIST"},
    {EXDEV, "EXDEV"},   {ENOTDIR, "ENOTDIR"},   {EISDIR, "EISDIR"}, {EINVAL, "EINVAL"},
    {ENFILE, "ENFILE"}, {EMFILE, "EMFILE"},     {EFBIG, "EFBIG"},   {ENOSPC, "ENOSPC"},
    {EROFS, "EROFS"},   {ENAMETOOLONG, "ENAMETOOLONG"},             {ELOOP, "ELOOP"},
    {EDQUOT, "EDQUOT"}, {EOVERFLOW, "EOVERFLOW"}, {ETXTBSY, "ETXTBSY"}, {EBUSY, "EBUSY"},
};

}  // namespace

std::string systemReason(int errnum) {
  char buffer[256] = {0};
  const char* text = reasonFrom(strerror_r(errnum, buffer, sizeof buffer), buffer);
  return text ? std::string(text) : "Unknown error " + std::to_string(errnum);
}

const char* errnoName(int errnum) {
  for (const ErrnoName& entry : kErrnoNames) {
    if (entry.errnum == errnum) return entry.name;
  }
  return nullptr;
}

const char* Error::code() const { return errnum_ ? errnoName(errnum_) : nullptr; }

void throwSystemError(const std::string& what, const std::string& path, int errnum) {
  throw Error(what + " " + path + ": " + systemReason(errnum), errnum, path);
}

}  // namespace extract
