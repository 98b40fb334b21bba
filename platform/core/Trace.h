// Diagnostic trace: fixed printf-style format strings, written to standard error
// only when FOLIO_TRACE=1, and always to the capture hook when one is installed.
#pragma once

#include <functional>
#include <string>

namespace platform {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives the format string itself and the formatted text. Called on the thread
// that traced; the hook serialises calls.
using TraceHook = std::function<void(const char* format, const std::string& text)>;

// Installs the hook (an empty function removes it). Returns the previous hook.
TraceHook SetTraceHook(TraceHook hook);

}  // namespace platform
