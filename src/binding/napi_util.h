// Small helpers for the Node-API boundary: checked calls and errors built from the core's.
#pragma once

#include <node_api.h>

#include <exception>
#include <functional>
#include <string>

namespace extract {
class Error;
}

namespace binding {

// True when the status is napi_ok. Otherwise throws a JavaScript Error naming the failed call,
// unless an exception is already pending, and returns false.
bool check(napi_env env, napi_status status, const char* call);

// object[name] = number. Returns false with an exception pending when it could not be set.
bool setNumber(napi_env env, napi_value object, const char* name, double number);
// object[name] = text (UTF-8), the same way.
bool setString(napi_env env, napi_value object, const char* name, const std::string& text);

// Copies a JavaScript string whole, whatever its length, as UTF-8. Returns false, throwing
// nothing, when the value is not a string.
bool readString(napi_env env, napi_value value, std::string* out);

// A JavaScript Error for a core failure: its message, and `code` ("ENOENT", ...) and `path`
// properties where the core knows them. Returns nullptr when it could not be made.
napi_value makeError(napi_env env, const extract::Error& error);

// An Error for any exception that reached the boundary (a core Error, bad_alloc, ...).
napi_value makeErrorFrom(napi_env env, const std::exception_ptr& failure);

// Runs work on a thread of Node's pool, off the JavaScript thread, and makes *promise a Promise
// of it: resolved with what settle makes on the JavaScript thread once work is done, rejected
// with the Error of whatever work (or settle) threw. Returns false with an exception pending
// when the call could not be set up; then nothing runs.
bool runAsync(napi_env env, const char* name, std::function<void()> work,
              std::function<bool(napi_env, napi_value*)> settle, napi_value* promise);

// Runs work and turns any exception into a thrown JavaScript Error: no C++ exception ever
// crosses into Node. Returns false when something was thrown.
bool runGuarded(napi_env env, const std::function<void()>& work);

}  // namespace binding
