/*
 * Turns failed Node-API statuses and C++ exceptions into JavaScript errors, thrown for synchronous
 * calls and delivered as rejections for asynchronous ones. makeErrorFrom is the translator both
 * paths share: runGuarded throws its result at once, while runAsync stores the exception on the
 * pool thread and translates it later on the JavaScript thread.
 */
#include "binding/napi_util.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace binding {

bool check(napi_env env, napi_status status, const char* call) {
  if (status == napi_ok) return true;
  // An exception already pending is kept, because it tells the cause better than the name of the
  // failed call.
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) {
    const napi_extended_error_info* info = nullptr;
    napi_get_last_error_info(env, &info);
    std::string message = std::string(call) + " failed";
    if (info && info->error_message) message += std::string(": ") + info->error_message;
    napi_throw_error(env, nullptr, message.c_str());
  }
  return false;
}

bool setNumber(napi_env env, napi_value object, const char* name, double number) {
  napi_value value = nullptr;
  return check(env, napi_create_double(env, number, &value), "napi_create_double") &&
         check(env, napi_set_named_property(env, object, name, value), "napi_set_named_property");
}

bool setString(napi_env env, napi_value object, const char* name, const std::string& text) {
  napi_value value = nullptr;
  return check(env, napi_create_string_utf8(env, text.data(), text.size(), &value), "napi_create_string_utf8") &&
         check(env, napi_set_named_property(env, object, name, value), "napi_set_named_property");
}

bool readString(napi_env env, napi_value value, std::string* out) {
  // The first call, with no buffer, yields the length in bytes without the terminator; the second
  // also writes a terminator, hence the extra byte. For "abc" length is 3, the buffer holds 4 and
  // written is 3. Assigning by count keeps embedded null characters, and out stays untouched on
  // failure.
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  std::vector<char> buffer(length + 1, '\0');
  size_t written = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &written) != napi_ok) return false;
  out->assign(buffer.data(), written);
  return true;
}

namespace {

// Returns nullptr, throwing nothing itself, when a value cannot be created, so callers need a
// fallback. A null code gives an error without a code property.
napi_value plainError(napi_env env, const char* code, const std::string& message) {
  napi_value codeValue = nullptr;
  napi_value messageValue = nullptr;
  napi_value error = nullptr;
  if (code && napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &codeValue) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, message.data(), message.size(), &messageValue) != napi_ok) return nullptr;
  if (napi_create_error(env, codeValue, messageValue, &error) != napi_ok) return nullptr;
  return error;
}

}  // namespace

napi_value makeError(napi_env env, const extract::Error& failure) {
  napi_value error = plainError(env, failure.code(), failure.what());
  // The path is an extra: if it cannot be attached, the error is still returned without it.
  if (error && !failure.path().empty()) {
    napi_value path = nullptr;
    if (napi_create_string_utf8(env, failure.path().data(), failure.path().size(), &path) == napi_ok) {
      napi_set_named_property(env, error, "path", path);
    }
  }
  return error;
}

// Rethrowing recovers the type behind the pointer, which must not be null. bad_alloc has to be
// caught before its base std::exception, or the ENOMEM code would be lost.
napi_value makeErrorFrom(napi_env env, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const extract::Error& e) {
    return makeError(env, e);
  } catch (const std::bad_alloc&) {
    return plainError(env, "ENOMEM", "Out of memory");
  } catch (const std::exception& e) {
    return plainError(env, nullptr, e.what());
  } catch (...) {
    return plainError(env, nullptr, "Unknown failure");
  }
}

bool runGuarded(napi_env env, const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (...) {
    napi_value error = makeErrorFrom(env, std::current_exception());
    if (error) {
      napi_throw(env, error);
    } else {
      napi_throw_error(env, nullptr, "Unable to report a failure");
    }
    return false;
  }
}

namespace {

// One call of runAsync: owned by Node's async work from queueing to completion.
struct AsyncCall {
  std::function<void()> work;
  std::function<bool(napi_env, napi_value*)> settle;
  napi_deferred deferred = nullptr;
  napi_async_work handle = nullptr;
  // Written on the pool thread and read in completeCall, which Node runs after executeCall has
  // returned, so it needs no lock.
  std::exception_ptr failure;
};

// Runs on a pool thread, where no JavaScript value may be touched, so an exception is stored here
// and not converted.
void executeCall(napi_env, void* data) {
  auto* call = static_cast<AsyncCall*>(data);
  try {
    call->work();
  } catch (...) {
    call->failure = std::current_exception();
  }
}

void completeCall(napi_env env, napi_status status, void* data) {
  // Takes back the ownership runAsync released, so the call is freed on each return path.
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  napi_delete_async_work(env, call->handle);
  napi_value value = nullptr;
  if (status != napi_ok) {
    value = plainError(env, nullptr, "The operation was aborted");  // cancelled before it ran
  } else if (call->failure) {
    value = makeErrorFrom(env, call->failure);
  } else if (call->settle(env, &value)) {
    check(env, napi_resolve_deferred(env, call->deferred, value), "napi_resolve_deferred");
    return;
  } else {
    napi_get_and_clear_last_exception(env, &value);  // what made settle fail
  }
  // Still null when the error object could not be built; a fixed message gets one more try, so
  // that the promise does not stay pending.
  if (value == nullptr) value = plainError(env, nullptr, "Unable to report the result");
  if (value) check(env, napi_reject_deferred(env, call->deferred, value), "napi_reject_deferred");
}

}  // namespace

// work hands its result to settle through state both closures capture, as nothing else passes
// between them. settle is skipped when work threw or was cancelled.
bool runAsync(napi_env env, const char* name, std::function<void()> work,
              std::function<bool(napi_env, napi_value*)> settle, napi_value* promise) {
  auto call = std::make_unique<AsyncCall>();
  call->work = std::move(work);
  call->settle = std::move(settle);
  napi_value resource = nullptr;
  if (!check(env, napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource), "napi_create_string_utf8") ||
      !check(env, napi_create_async_work(env, nullptr, resource, executeCall, completeCall, call.get(), &call->handle),
             "napi_create_async_work")) {
    return false;
  }
  // Queueing comes last because a pool thread may start on the call at once. completeCall needs
  // the JavaScript thread, so it cannot run before this function has returned and given up
  // ownership.
  if (!check(env, napi_create_promise(env, &call->deferred, promise), "napi_create_promise") ||
      !check(env, napi_queue_async_work(env, call->handle), "napi_queue_async_work")) {
    // A deferred made but never settled is only garbage; the work was never queued.
    napi_delete_async_work(env, call->handle);
    return false;
  }
  (void)call.release();  // completeCall's from here on
  return true;
}

}  // namespace binding
