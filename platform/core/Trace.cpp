/*
 * Formats each trace message once into a fixed buffer. It then writes the text to standard error
 * when enabled and passes it to the capture hook; installing the hook and calling it share one
 * mutex.
 */
#include "platform/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

TraceHook& Hook() {
  static TraceHook hook;
  return hook;
}

bool TraceToStderr() {
  // The environment variable is read only once, on the first trace.
  static const bool enabled = [] {
    const char* value = std::getenv("FOLIO_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

}  // namespace

void Trace(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts off any text longer than 1023 bytes.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (TraceToStderr()) std::fputs(buffer, stderr);
  std::lock_guard<std::mutex> lock(HookMutex());
  // The hook runs under the lock, so SetTraceHook cannot replace it during a call. A hook must not
  // call Trace itself, because the mutex is not recursive.
  if (Hook()) Hook()(format, buffer);
}

TraceHook SetTraceHook(TraceHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  TraceHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

}  // namespace platform
