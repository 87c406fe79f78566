#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace qv {

// Where uncaught errors end: listeners that throw, detached tasks, worker wrappers. The application
// installs one sink that writes the global error record; until then errors go to the debug output.
using ErrorSink = std::function<void(std::exception_ptr error, const QString& stack)>;

// Returns the sink it replaces, so that a temporary sink can put it back.
ErrorSink setErrorSink(ErrorSink sink);

// Never throws; a sink that throws is ignored.
void reportError(std::exception_ptr error, const QString& stack = {}) noexcept;

// Run-time type name of an error value, demangled ("qv::StateError").
[[nodiscard]] QString errorTypeName(std::exception_ptr error);

// Text of an error value: what() for std::exception, else a fixed text.
[[nodiscard]] QString errorText(std::exception_ptr error);

// Like errorText, with the caller's own text for an error value that is no std::exception.
[[nodiscard]] QString errorText(std::exception_ptr error, const QString& otherwise);

} // namespace qv
