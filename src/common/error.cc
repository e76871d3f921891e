/*
 * Turns system error numbers into the wording and symbolic names that errors carry. Both
 * throwSystemError forms end in the one taking a sys::Status, which builds the message and keeps
 * the number and path in the Error.
 */
#include "common/error.h"

#include <cerrno>

namespace extract {

namespace {

struct ErrnoName {
  int errnum;
  const char* name;
};

// Searched from the front, so where a platform gives two names one value the earlier entry wins.
const ErrnoName kErrnoNames[] = {
    {EPERM, "EPERM"},     {ENOENT, "ENOENT"},       {EIO, "EIO"},
    {EBADF, "EBADF"},     {EAGAIN, "EAGAIN"},       {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},   {EEXIST, "EEXIST"},       {EXDEV, "EXDEV"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"},       {EINVAL, "EINVAL"},
    {ENFILE, "ENFILE"},   {EMFILE, "EMFILE"},       {EFBIG, "EFBIG"},
    {ENOSPC, "ENOSPC"},   {EROFS, "EROFS"},         {ENAMETOOLONG, "ENAMETOOLONG"},
    {ELOOP, "ELOOP"},     {EOVERFLOW, "EOVERFLOW"}, {ETXTBSY, "ETXTBSY"},
    {EBUSY, "EBUSY"},     {ENOTEMPTY, "ENOTEMPTY"}, {ENOTSUP, "ENOTSUP"},
    {EMLINK, "EMLINK"},
#ifdef EDQUOT  // not in the Windows C runtime
    {EDQUOT, "EDQUOT"},
#endif
};

}  // namespace

std::string systemReason(int errnum) { return sys::reason(sys::fromErrno(errnum)); }

const char* errnoName(int errnum) {
  for (const ErrnoName& entry : kErrnoNames) {
    if (entry.errnum == errnum) return entry.name;
  }
  return nullptr;
}

// Zero stands for no system error number, so it gives nullptr without a search.
const char* Error::code() const { return errnum_ ? errnoName(errnum_) : nullptr; }

void throwSystemError(const std::string& what, const std::string& path, int errnum) {
  throwSystemError(what, path, sys::fromErrno(errnum));
}

void throwSystemError(const std::string& what, const std::string& path, const sys::Status& status) {
  throw Error(what + " " + path + ": " + sys::reason(status), status.errnum, path);
}

}  // namespace extract
