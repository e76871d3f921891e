// _splitSession(options, onProgress) and _splitRecording(options, onProgress): start a split on a
// thread of its own and return { promise, cancel } at once. lib/ wraps them into the public
// splitSession / splitRecording.
//
// A SplitTask owns the work thread, the deferred and the thread-safe function. The work thread
// runs the engine and sends progress and, last, a completion message through the thread-safe
// function; the completion settles the Promise on the JavaScript thread. The thread-safe
// function's finalizer, which runs once on the JavaScript thread both after the completion and
// when the environment is torn down (worker termination, shutdown), takes the task back and its
// destructor cancels and joins the thread, so no thread outlives its environment's data. An
// environment cleanup hook stops the split first when the environment is torn down, so that its
// temporary files are gone before the environment is.
//
// The end report comes before anything is published, and the work thread waits until the
// JavaScript thread has run every report sent so far: a callback that threw (lib/ then cancels)
// or was cut short by its worker's end stops the split while every earlier file is still as it
// was.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "binding/split_options.h"
#include "binding/split_result.h"
#include "common/error.h"
#include "common/job/job.h"
#include "common/os/folder.h"
#include "common/os/sys.h"
#include "recorder/recorder.h"
#include "session/session.h"

namespace binding {

namespace {

using Engine = extract::JobResult (*)(const extract::SplitJob&, const extract::JobControl&);
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Progress reaches JavaScript at most this often, and once more at the end.
constexpr std::chrono::milliseconds kProgressInterval{100};

struct Message {
  enum class Kind { kProgress, kFence, kDone };  // kFence: every earlier message has been handled
  Kind kind;
  extract::Progress progress;
};

class SplitTask {
 public:
  SplitTask(Engine engine, extract::SplitJob job)
      : engine_(engine), job_(std::move(job)), cancel_(std::make_shared<std::atomic<bool>>(false)) {}

  ~SplitTask() {
    stop();
    if (hooked_) napi_remove_env_cleanup_hook(env_, onTeardown, this);
  }

  SplitTask(const SplitTask&) = delete;
  SplitTask& operator=(const SplitTask&) = delete;

  const CancelFlag& cancelFlag() const { return cancel_; }

  // Creates the deferred and the thread-safe function; from then on the finalizer owns the task.
  bool prepare(napi_env env, napi_value onProgress, napi_value* promise) {
    napi_valuetype type = napi_undefined;
    if (!check(env, napi_typeof(env, onProgress, &type), "napi_typeof")) return false;
    reportProgress_ = type == napi_function;
    if (!check(env, napi_create_promise(env, &deferred_, promise), "napi_create_promise")) return false;
    napi_value name = nullptr;
    if (!check(env, napi_create_string_utf8(env, "extract:split", NAPI_AUTO_LENGTH, &name),
               "napi_create_string_utf8")) {
      return false;
    }
    if (!check(env,
               napi_create_threadsafe_function(env, reportProgress_ ? onProgress : nullptr, nullptr, name, 0, 1, this,
                                               finalize, this, callJs, &tsfn_),
               "napi_create_threadsafe_function")) {
      return false;
    }
    // Added after the function's own hook, so it runs before it. Should it fail, the function's
    // finalizer still stops the split at teardown; the task is the finalizer's now in any case.
    env_ = env;
    hooked_ = napi_add_env_cleanup_hook(env, onTeardown, this) == napi_ok;
    return true;
  }

  // Starts the work thread; if it cannot start, the completion reports why.
  void start() {
    try {
      const extract::sys::SignalsBlocked quiet;  // the process's signals stay with node's threads
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      failure_ = std::current_exception();
      complete();
    }
  }

 private:
  // Cancels the split and waits for its thread: the engine removes its temporary files as it
  // unwinds.
  void stop() {
    cancel();
    if (thread_.joinable()) thread_.join();
  }

  // Sets the cancel flag and ends the end report's wait.
  void cancel() {
    {
      const std::lock_guard<std::mutex> hold(fenceMutex_);
      cancel_->store(true);
    }
    fenceReached_.notify_all();
  }

  static void onTeardown(void* data) { static_cast<SplitTask*>(data)->stop(); }

  void run() {
    extract::JobControl control;
    control.cancel = cancel_.get();
    if (reportProgress_) control.onProgress = [this](const extract::Progress& p) { progress(p); };
    try {
      result_ = engine_(job_, control);
    } catch (const extract::Cancelled&) {
      cancelled_ = true;
      failure_ = std::current_exception();
    } catch (...) {
      failure_ = std::current_exception();
    }
    complete();
  }

  // Keeps the furthest report; passes it on when the interval has gone by. The end report goes
  // out unless it is the one sent last, and is waited for.
  void progress(const extract::Progress& p) {
    if (p.framesDone < latest_.framesDone) return;
    latest_ = p;
    const auto now = std::chrono::steady_clock::now();
    const bool news = !sentAny_ || latest_.framesDone != sent_.framesDone || latest_.bytesWritten != sent_.bytesWritten;
    if (p.last ? news : !sentAny_ || now - lastSent_ >= kProgressInterval) {
      lastSent_ = now;
      sentAny_ = true;
      send(Message::Kind::kProgress);
    }
    if (p.last) awaitDelivery();
  }

  // Waits until the JavaScript thread has handled every message sent before this one, or the
  // split is stopped.
  void awaitDelivery() {
    send(Message::Kind::kFence);
    if (closing_) return;
    std::unique_lock<std::mutex> hold(fenceMutex_);
    fenceReached_.wait(hold, [this] { return fenceDone_ || cancel_->load(); });
  }

  void reachFence() {
    {
      const std::lock_guard<std::mutex> hold(fenceMutex_);
      fenceDone_ = true;
    }
    fenceReached_.notify_all();
  }

  void send(Message::Kind kind) {
    if (closing_) return;
    if (kind == Message::Kind::kProgress) sent_ = latest_;
    auto* message = new Message{kind, latest_};
    // Off the JavaScript thread there is nothing to throw into: the status is handled here.
    const napi_status status = napi_call_threadsafe_function(tsfn_, message, napi_tsfn_nonblocking);
    if (status == napi_ok) return;
    delete message;
    if (status == napi_closing) {
      // The environment is going away: this thread's hold on the function is gone. Stop early.
      closing_ = true;
      cancel_->store(true);
    }
  }

  void complete() {
    send(Message::Kind::kDone);
    // This thread still holds the function unless a call found it closing; releasing a held
    // function cannot fail.
    if (!closing_) napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
  }

  static void callJs(napi_env env, napi_value onProgress, void* context, void* data) {
    std::unique_ptr<Message> message(static_cast<Message*>(data));
    // Torn down: the queue is emptied after the finalizer has deleted the task, whose teardown
    // hook or destructor has already stopped the work thread and its wait.
    if (env == nullptr) return;
    auto* task = static_cast<SplitTask*>(context);
    if (message->kind == Message::Kind::kFence) return task->reachFence();
    if (message->kind == Message::Kind::kProgress) {
      task->deliverProgress(env, onProgress, message->progress);
    } else {
      task->settle(env);
    }
  }

  static void finalize(napi_env, void* data, void*) { std::unique_ptr<SplitTask> task(static_cast<SplitTask*>(data)); }

  // A report that was not made or whose call did not return (it threw, or worker.terminate() cut
  // it short) cancels the split, so that after the end report nothing is published for a caller
  // that never saw it through. lib/ passes a callback that never throws; a direct caller's
  // exception stays pending, and uncaught.
  void deliverProgress(napi_env env, napi_value onProgress, const extract::Progress& p) {
    if (!callProgress(env, onProgress, p)) cancel();
  }

  static bool callProgress(napi_env env, napi_value onProgress, const extract::Progress& p) {
    napi_value report = nullptr;
    napi_value undefined = nullptr;
    return check(env, napi_create_object(env, &report), "napi_create_object") &&
           setNumber(env, report, "framesDone", double(p.framesDone)) &&
           setNumber(env, report, "framesTotal", double(p.framesTotal)) &&
           setNumber(env, report, "bytesWritten", double(p.bytesWritten)) &&
           check(env, napi_get_undefined(env, &undefined), "napi_get_undefined") &&
           check(env, napi_call_function(env, undefined, onProgress, 1, &report, nullptr), "napi_call_function");
  }

  void settle(napi_env env) {
    napi_value value = nullptr;
    if (failure_) {
      value = makeErrorFrom(env, failure_);
      if (value && cancelled_) value = markAborted(env, value);
      if (value) {
        check(env, napi_reject_deferred(env, deferred_, value), "napi_reject_deferred");
        return;
      }
    } else if (makeSplitResult(env, job_, result_, &value)) {
      check(env, napi_resolve_deferred(env, deferred_, value), "napi_resolve_deferred");
      return;
    }
    // Building the value failed: reject with whatever went wrong there.
    napi_value exception = nullptr;
    if (!check(env, napi_get_and_clear_last_exception(env, &exception), "napi_get_and_clear_last_exception")) return;
    if (exception == nullptr &&
        !check(env, napi_create_string_utf8(env, "Unable to report the result", NAPI_AUTO_LENGTH, &exception),
               "napi_create_string_utf8")) {
      return;
    }
    check(env, napi_reject_deferred(env, deferred_, exception), "napi_reject_deferred");
  }

  static napi_value markAborted(napi_env env, napi_value error) {
    napi_value code = nullptr;
    napi_value name = nullptr;
    if (!check(env, napi_create_string_utf8(env, "ABORT_ERR", NAPI_AUTO_LENGTH, &code), "napi_create_string_utf8") ||
        !check(env, napi_set_named_property(env, error, "code", code), "napi_set_named_property") ||
        !check(env, napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name), "napi_create_string_utf8") ||
        !check(env, napi_set_named_property(env, error, "name", name), "napi_set_named_property")) {
      return nullptr;
    }
    return error;
  }

  // Set on the JavaScript thread before the work thread starts.
  Engine engine_;
  extract::SplitJob job_;
  CancelFlag cancel_;
  napi_deferred deferred_ = nullptr;
  napi_threadsafe_function tsfn_ = nullptr;
  napi_env env_ = nullptr;
  bool hooked_ = false;  // the cleanup hook is added
  bool reportProgress_ = false;
  std::thread thread_;

  // The end report's wait: set by the JavaScript thread, or by stop().
  std::mutex fenceMutex_;
  std::condition_variable fenceReached_;
  bool fenceDone_ = false;

  // Written by the work thread; read by the completion, which it sends last.
  extract::JobResult result_;
  std::exception_ptr failure_;
  bool cancelled_ = false;

  // The work thread's own.
  bool closing_ = false;
  bool sentAny_ = false;
  extract::Progress latest_;
  extract::Progress sent_;
  std::chrono::steady_clock::time_point lastSent_;
};

void deleteCancelFlag(napi_env, void* data, void*) { delete static_cast<CancelFlag*>(data); }

// cancel(): asks the split to stop before its next batch. Harmless once it has ended.
napi_value cancelSplit(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  if (check(env, napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data), "napi_get_cb_info")) {
    (*static_cast<CancelFlag*>(data))->store(true);
  }
  return nullptr;
}

// A cancel function that shares the task's flag, so it stays safe to call after the task is gone.
bool makeCancel(napi_env env, const CancelFlag& flag, napi_value* out) {
  auto holder = std::make_unique<CancelFlag>(flag);
  if (!check(env, napi_create_function(env, "cancel", NAPI_AUTO_LENGTH, cancelSplit, holder.get(), out),
             "napi_create_function") ||
      !check(env, napi_add_finalizer(env, *out, holder.get(), deleteCancelFlag, nullptr, nullptr),
             "napi_add_finalizer")) {
    return false;
  }
  (void)holder.release();  // the finalizer's from here on
  return true;
}

// A scan is a split that creates no output and reports each channel's envelope.
napi_value startSplit(napi_env env, napi_callback_info info, Engine engine, bool scan = false) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (!check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), "napi_get_cb_info")) return nullptr;
  extract::SplitJob job;
  if (!takeSplitOptions(env, argv[0], &job)) return nullptr;
  job.scan = scan;

  auto task = std::make_unique<SplitTask>(engine, std::move(job));
  napi_value handle = nullptr;
  napi_value cancel = nullptr;
  napi_value promise = nullptr;
  if (!check(env, napi_create_object(env, &handle), "napi_create_object") ||
      !makeCancel(env, task->cancelFlag(), &cancel) ||
      !check(env, napi_set_named_property(env, handle, "cancel", cancel), "napi_set_named_property")) {
    return nullptr;
  }
  // Until the thread-safe function exists the task is ours to free; from then on its finalizer's.
  if (!task->prepare(env, argv[1], &promise)) return nullptr;
  SplitTask* started = task.release();
  const napi_status status = napi_set_named_property(env, handle, "promise", promise);
  started->start();  // must run in any case: the completion is what ends the task
  if (!check(env, status, "napi_set_named_property")) return nullptr;
  return handle;
}

napi_value splitSession(napi_env env, napi_callback_info info) { return startSplit(env, info, extract::runSessionJob); }

napi_value splitRecording(napi_env env, napi_callback_info info) {
  return startSplit(env, info, extract::runRecorderJob);
}

napi_value scanSession(napi_env env, napi_callback_info info) {
  return startSplit(env, info, extract::runSessionJob, true);
}

napi_value scanRecording(napi_env env, napi_callback_info info) {
  return startSplit(env, info, extract::runRecorderJob, true);
}

// _stopPublishingForExit(): for the main thread's exit hook. Lets no split begin publishing and
// waits for those publishing to end, so that the process goes down with every set of outputs
// whole, old or new. (A worker's splits are joined by its teardown.)
napi_value stopPublishingForExit(napi_env, napi_callback_info) {
  extract::stopPublishingForExit();
  return nullptr;
}

bool attach(napi_env env, napi_value exports, const char* name, napi_callback callback) {
  napi_value function = nullptr;
  return check(env, napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function),
               "napi_create_function") &&
         check(env, napi_set_named_property(env, exports, name, function), "napi_set_named_property");
}

}  // namespace

void attachSplitFunctions(napi_env env, napi_value exports) {
  if (attach(env, exports, "_splitSession", splitSession) && attach(env, exports, "_splitRecording", splitRecording) &&
      attach(env, exports, "_scanSession", scanSession) && attach(env, exports, "_scanRecording", scanRecording)) {
    attach(env, exports, "_stopPublishingForExit", stopPublishingForExit);
  }
}

}  // namespace binding
