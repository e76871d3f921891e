// _lockFolder(folder, name): the lock of the lock file `name` in `folder`, taken without waiting
// (sys::lockAt: across processes and threads alike, and let go by the system when the process
// ends); an object to hand to _unlockFolder, which removes the name and lets go. Throws an Error
// with code 'EBUSY' while another holds it, and the failure, naming the file, otherwise. A lock
// that is never handed back is let go when its object is collected.
#include <memory>
#include <string>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "common/error.h"
#include "common/os/folder.h"
#include "common/os/sys.h"

namespace binding {

namespace {

class HeldLock {
 public:
  HeldLock(std::unique_ptr<extract::OutputFolder> folder, std::string name, extract::sys::Handle handle)
      : folder_(std::move(folder)), name_(std::move(name)), handle_(handle) {}
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void release() noexcept {
    if (!folder_) return;
    folder_->unlock(name_, handle_);
    folder_.reset();
  }

 private:
  std::unique_ptr<extract::OutputFolder> folder_;  // null once let go
  std::string name_;
  extract::sys::Handle handle_;
};

bool readArgs(napi_env env, napi_callback_info info, size_t wanted, napi_value* args) {
  size_t argc = wanted;
  if (!check(env, napi_get_cb_info(env, info, &argc, args, nullptr, nullptr), "napi_get_cb_info")) return false;
  if (argc < wanted) {
    napi_throw_type_error(env, nullptr, "expected more arguments");
    return false;
  }
  return true;
}

}  // namespace

napi_value lockFolder(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  if (!readArgs(env, info, 2, args)) return nullptr;
  std::string folderPath;
  std::string name;
  if (!readString(env, args[0], &folderPath) || !readString(env, args[1], &name)) {
    napi_throw_type_error(env, nullptr, "folder, name: expected strings");
    return nullptr;
  }
  std::unique_ptr<HeldLock> held;
  const bool taken = runGuarded(env, [&] {
    const std::string file = folderPath + "/" + name;
    extract::sys::Folder opened;
    const extract::sys::Status status = extract::sys::openFolder(folderPath, &opened);
    if (!status.ok()) extract::throwSystemError("Unable to lock", file, status);
    auto folder = std::make_unique<extract::OutputFolder>(opened);
    extract::sys::Handle handle = extract::sys::kNoHandle;
    const extract::sys::Status locked = folder->lock(name, &handle);
    if (!locked.ok()) extract::throwSystemError("Unable to lock", file, locked);
    held = std::make_unique<HeldLock>(std::move(folder), name, handle);
  });
  if (!taken) return nullptr;
  napi_value external = nullptr;
  const auto finalize = [](napi_env, void* data, void*) { delete static_cast<HeldLock*>(data); };
  if (!check(env, napi_create_external(env, held.get(), finalize, nullptr, &external), "napi_create_external")) {
    return nullptr;
  }
  held.release();  // NOLINT(bugprone-unused-return-value): the external owns it now
  return external;
}

napi_value unlockFolder(napi_env env, napi_callback_info info) {
  napi_value arg = nullptr;
  if (!readArgs(env, info, 1, &arg)) return nullptr;
  void* data = nullptr;
  if (napi_get_value_external(env, arg, &data) != napi_ok || data == nullptr) {
    napi_throw_type_error(env, nullptr, "lock: expected what _lockFolder returned");
    return nullptr;
  }
  static_cast<HeldLock*>(data)->release();
  return nullptr;
}

}  // namespace binding
