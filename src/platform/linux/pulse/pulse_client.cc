/*
 * Wraps a libpulse context so a caller can connect, list and look up capture sources, read the
 * default source and set it, each bounded by a deadline. A PulseClient starts an operation and
 * hands run() a done() predicate over a small query struct on the caller's stack. The operation's
 * callback fills that struct and calls the loop's wake(). The loop's waitUntil() then rechecks
 * done(). PulseSyncLoop dispatches callbacks on the waiting thread itself, so its wake() does
 * nothing; PulseThreadedLoop sleeps in poll() on an eventfd with the loop lock released. waitFor()
 * also stops when the context reaches a final state, and run() cancels the operation on any error.
 */
#include "platform/linux/pulse/pulse_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

namespace tellwyn {
namespace {

// Milliseconds left until `deadline`, rounded up, for poll(); 0 once passed.
int millisecondsUntil(PulseDeadline deadline) {
  // Rounding up keeps a remainder of, say, 0.4 ms as 1 rather than 0, so a wait is never reported
  // as timed out before the deadline; a passed deadline clamps to 0.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// A context in either of these states does not recover, so waits on it stop.
bool isFinal(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// An error number that is never PA_OK: a failure without its own number.
PulseError failure(PulseError error, PulseError otherwise) {
  // For example, failure(PA_OK, PA_ERR_TIMEOUT) gives PA_ERR_TIMEOUT, while a nonzero first
  // argument passes through unchanged.
  return error != PA_OK ? error : otherwise;
}

}  // namespace

std::string pulseErrorText(PulseError error) {
  // Checked first because -1 is not a libpulse number.
  if (error == kPulseTerminated) return "Terminated";
  const char* text = pa_strerror(error);
  // pa_strerror returns null for numbers it does not know, so the number itself is kept in the
  // text.
  if (text == nullptr) return "Unknown sound server error " + std::to_string(error);
  return text;
}

PulseSyncLoop::PulseSyncLoop(const TerminationWatch* termination) : loop_(pa_mainloop_new()) {
  if (loop_ == nullptr) throw std::bad_alloc();
  if (termination != nullptr) {
    pa_mainloop_api* loopApi = api();
    // The termination descriptor stays readable once signalled, so the handler disables its own
    // event; otherwise every later poll would return at once and dispatch it again.
    terminationEvent_ = loopApi->io_new(
        loopApi, termination->fd(), PA_IO_EVENT_INPUT,
        [](pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t, void* self) {
          static_cast<PulseSyncLoop*>(self)->terminated_ = true;
          api->io_enable(event, PA_IO_EVENT_NULL);
        },
        this);
  }
}

PulseSyncLoop::~PulseSyncLoop() { pa_mainloop_free(loop_); }

pa_mainloop_api* PulseSyncLoop::api() { return pa_mainloop_get_api(loop_); }

PulseLoop::WaitResult PulseSyncLoop::waitUntil(const std::function<bool()>& done,
                                               PulseDeadline deadline) {
  for (;;) {
    // Termination wins over done(), and done() wins over an expired deadline, so a result that
    // arrived just in time is still reported as done.
    if (terminated_) return WaitResult::kTerminated;
    if (done()) return WaitResult::kDone;
    if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
    // pa_mainloop_prepare takes microseconds: 2.5 ms left gives 2500. Clamping to INT_MAX caps one
    // iteration at about 36 minutes, and the loop recomputes the remainder afterwards.
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(
        std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
    // Each iteration runs a single poll and dispatch, then done() is checked again, which is why
    // wake() can be empty here.
    if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0) {
      return WaitResult::kFailed;
    }
  }
}

// Nonblocking, so the drain read in waitUntil returns at once when no wake was written.
PulseThreadedLoop::PulseThreadedLoop(const TerminationWatch* termination)
    : loop_(pa_threaded_mainloop_new()),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      termination_(termination) {
  if (loop_ == nullptr || !wakeFd_.valid()) {
    // The loop is freed here because the destructor does not run when the constructor throws.
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    throw std::bad_alloc();
  }
}

PulseThreadedLoop::~PulseThreadedLoop() {
  // Stopping joins the loop thread, so this must run without the lock held; a loop that never
  // started is only freed.
  if (started_) pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  wakeFd_.reset();
}

bool PulseThreadedLoop::start() {
  // A failed start leaves started_ false, so a later call tries again; after a success, further
  // calls only report true.
  if (!started_) started_ = pa_threaded_mainloop_start(loop_) >= 0;
  return started_;
}

pa_mainloop_api* PulseThreadedLoop::api() { return pa_threaded_mainloop_get_api(loop_); }

void PulseThreadedLoop::lock() { pa_threaded_mainloop_lock(loop_); }

void PulseThreadedLoop::unlock() { pa_threaded_mainloop_unlock(loop_); }

void PulseThreadedLoop::wake() {
  const std::uint64_t one = 1;
  // A failed write can only mean the counter is near its maximum, and then the descriptor is
  // already readable, so the result is ignored.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
}

PulseLoop::WaitResult PulseThreadedLoop::waitUntil(const std::function<bool()>& done,
                                                   PulseDeadline deadline) {
  // A callback changes what done() looks at under the lock and then writes
  // to the wake descriptor, which stays readable until drained here: a wake
  // that comes between the check and the poll is not lost.
  for (;;) {
    if (termination_ != nullptr && termination_->requested()) return WaitResult::kTerminated;
    if (done()) return WaitResult::kDone;
    const int timeout = millisecondsUntil(deadline);
    // Because of the rounding up, 0 here means the deadline has passed.
    if (timeout == 0) return WaitResult::kTimedOut;
    // poll ignores the entry while its fd stays -1.
    pollfd watched[2] = {{wakeFd_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (termination_ != nullptr) watched[1].fd = termination_->fd();
    // The lock is released while sleeping so the loop thread can run the callbacks that make
    // done() true.
    unlock();
    const int ready = ::poll(watched, 2, timeout);
    lock();
    // An interrupted poll just goes round again to recheck.
    if (ready < 0 && errno != EINTR) return WaitResult::kFailed;
    std::uint64_t count = 0;
    // Reading resets the eventfd counter to zero. With no wake pending it fails with EAGAIN, which
    // is harmless. The termination descriptor is never drained; the requested() check at the
    // loop's top returns first.
    [[maybe_unused]] const ssize_t drained = ::read(wakeFd_.get(), &count, sizeof count);
  }
}

// Per-call state passed to onSourceInfo as userdata; client lets the static callback reach the
// loop to wake it.
struct PulseClient::SourceQuery {
  PulseClient* client = nullptr;
  bool done = false;
  PulseError error = PA_OK;
  std::vector<PulseSource> sources;
};

PulseClient::PulseClient(PulseLoop& loop)
    : loop_(loop), context_(pa_context_new(loop.api(), kPulseClientName)) {
  if (context_ == nullptr) throw std::bad_alloc();
  // Registered before any connect, so no state change is missed.
  pa_context_set_state_callback(context_, &contextStateChanged, this);
}

PulseClient::~PulseClient() {
  loop_.lock();
  // Cleared before disconnecting, because disconnect moves the context to a final state and the
  // callback would otherwise run on a client being destroyed.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  loop_.unlock();
}

void PulseClient::contextStateChanged(pa_context* context, void* self) {
  auto& client = *static_cast<PulseClient*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  // wasReady_ separates a connection that broke from one that never came up, so onBroken_ is not
  // called for a failed connect.
  if (state == PA_CONTEXT_READY) client.wasReady_ = true;
  if (isFinal(state) && client.wasReady_ && client.onBroken_) client.onBroken_();
  // Every state change wakes the waiter, since connect and waitFor both look at the state.
  client.loop_.wake();
}

PulseError PulseClient::lastError() const { return pa_context_errno(context_); }

bool PulseClient::connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

PulseError PulseClient::connect(const std::optional<std::string>& server, PulseDeadline deadline) {
  if (pa_context_get_state(context_) != PA_CONTEXT_UNCONNECTED) {
    // A context connects only once: if it is ready this reports success, and any other state
    // reports an error without waiting.
    return connected() ? PA_OK : failure(lastError(), PA_ERR_CONNECTIONTERMINATED);
  }
  // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server when none is running.
  if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    return failure(lastError(), PA_ERR_CONNECTIONREFUSED);
  }
  return waitFor([this] { return connected(); }, deadline);
}

PulseError PulseClient::waitFor(const std::function<bool()>& done, PulseDeadline deadline) {
  PulseError broken = PA_OK;
  // done() is checked before the state, so a result that arrived just before the connection broke
  // still counts as success.
  const auto finished = [&] {
    if (done()) return true;
    if (isFinal(pa_context_get_state(context_))) {
      broken = failure(lastError(), PA_ERR_CONNECTIONTERMINATED);
      return true;
    }
    return false;
  };
  switch (loop_.waitUntil(finished, deadline)) {
    case PulseLoop::WaitResult::kDone:
      return broken;
    case PulseLoop::WaitResult::kTimedOut:
      return PA_ERR_TIMEOUT;
    case PulseLoop::WaitResult::kTerminated:
      return kPulseTerminated;
    case PulseLoop::WaitResult::kFailed:
      break;
  }
  // Reached only when the loop itself failed.
  return PA_ERR_INTERNAL;
}

PulseError PulseClient::run(pa_operation* operation, const std::function<bool()>& done,
                            PulseDeadline deadline) {
  // A null operation means libpulse refused to start it, and the context's error number says why.
  if (operation == nullptr) return failure(lastError(), PA_ERR_INTERNAL);
  const PulseError error = waitFor(done, deadline);
  // The callback must not run on the query once the caller has returned.
  if (error != PA_OK) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return error;
}

void PulseClient::onSourceInfo(pa_context* context, const pa_source_info* info, int eol,
                               void* data) {
  auto& query = *static_cast<SourceQuery*>(data);
  // libpulse calls this once per source with eol 0, then once with eol > 0 at the end, or with eol
  // < 0 on failure. Only the last two mark the query done, so one wake follows the whole list.
  if (eol < 0) {
    query.error = failure(pa_context_errno(context), PA_ERR_UNKNOWN);
  } else if (eol == 0 && info != nullptr) {
    PulseSource source;
    source.index = info->index;
    // A missing name becomes empty; a missing description stays absent.
    source.name = info->name != nullptr ? info->name : "";
    if (info->description != nullptr) source.description = info->description;
    source.sampleSpec = info->sample_spec;
    source.channelMap = info->channel_map;
    query.sources.push_back(std::move(source));
    return;
  }
  query.done = true;
  query.client->loop_.wake();
}

PulseError PulseClient::runSourceQuery(SourceQuery& query, pa_operation* operation,
                                       PulseDeadline deadline) {
  query.client = this;
  const PulseError error = run(
      operation, [&] { return query.done; }, deadline);
  // A wait failure takes precedence over an error the callback recorded.
  return error != PA_OK ? error : query.error;
}

PulseError PulseClient::sources(std::vector<PulseSource>& out, PulseDeadline deadline) {
  SourceQuery query;
  const PulseError error = runSourceQuery(
      query, pa_context_get_source_info_list(context_, &onSourceInfo, &query), deadline);
  // On error, out is left as it was.
  if (error == PA_OK) out = std::move(query.sources);
  return error;
}

PulseError PulseClient::sourceByName(const std::string& name, PulseSource& out,
                                     PulseDeadline deadline) {
  SourceQuery query;
  PulseError error = runSourceQuery(
      query, pa_context_get_source_info_by_name(context_, name.c_str(), &onSourceInfo, &query),
      deadline);
  // A lookup that ends without an entry is reported as not found, so front() below always has an
  // element.
  if (error == PA_OK && query.sources.empty()) error = PA_ERR_NOENTITY;
  if (error == PA_OK) out = std::move(query.sources.front());
  return error;
}

PulseError PulseClient::sourceByIndex(std::uint32_t index, PulseSource& out,
                                      PulseDeadline deadline) {
  SourceQuery query;
  PulseError error = runSourceQuery(
      query, pa_context_get_source_info_by_index(context_, index, &onSourceInfo, &query), deadline);
  if (error == PA_OK && query.sources.empty()) error = PA_ERR_NOENTITY;
  if (error == PA_OK) out = std::move(query.sources.front());
  return error;
}

// On success, out is cleared to empty when the server names no default source.
PulseError PulseClient::defaultSourceName(std::optional<std::string>& out, PulseDeadline deadline) {
  struct ServerQuery {
    PulseClient* client = nullptr;
    bool done = false;
    std::optional<std::string> defaultSource;
  } query;
  query.client = this;
  const PulseError error = run(
      pa_context_get_server_info(
          context_,
          [](pa_context*, const pa_server_info* info, void* data) {
            auto& server = *static_cast<ServerQuery*>(data);
            // PipeWire names a placeholder when no source is the default.
            if (info != nullptr && info->default_source_name != nullptr &&
                info->default_source_name[0] != '\0' &&
                std::string_view(info->default_source_name) != "@DEFAULT_SOURCE@") {
              server.defaultSource = info->default_source_name;
            }
            server.done = true;
            server.client->loop_.wake();
          },
          &query),
      [&] { return query.done; }, deadline);
  if (error == PA_OK) out = std::move(query.defaultSource);
  return error;
}

PulseError PulseClient::setDefaultSource(const std::string& name, PulseDeadline deadline) {
  struct SuccessQuery {
    PulseClient* client = nullptr;
    bool done = false;
    PulseError error = PA_OK;
  } query;
  query.client = this;
  const PulseError error = run(
      pa_context_set_default_source(
          context_, name.c_str(),
          [](pa_context* context, int success, void* data) {
            auto& result = *static_cast<SuccessQuery*>(data);
            // On a zero success flag, the context's error number is recorded, with PA_ERR_UNKNOWN
            // when that number is PA_OK.
            if (!success) result.error = failure(pa_context_errno(context), PA_ERR_UNKNOWN);
            result.done = true;
            result.client->loop_.wake();
          },
          &query),
      [&] { return query.done; }, deadline);
  return error != PA_OK ? error : query.error;
}

}  // namespace tellwyn
