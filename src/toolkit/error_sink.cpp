/*
 * Sends errors that nobody caught to one process-wide sink, or to the debug output while none is
 * set. The two describing functions, errorTypeName and errorText, rethrow the pointer they are
 * given and read the type or the text inside the handler. The debug line is built from both.
 */
#include "error_sink.h"

#include <QDebug>

#include <cxxabi.h>

#include <memory>
#include <typeinfo>
#include <utility>

namespace qv {

namespace {

ErrorSink& sinkSlot()
{
    // Built on first use, so a report made while other statics are still being initialized finds a
    // constructed, empty sink.
    static ErrorSink sink;
    return sink;
}

QString demangle(const char* name)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the std::free deleter. If it fails,
    // the mangled name is returned as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromUtf8(name);
}

} // namespace

ErrorSink setErrorSink(ErrorSink sink)
{
    return std::exchange(sinkSlot(), std::move(sink));
}

void reportError(std::exception_ptr error, const QString& stack) noexcept
{
    try {
        if (sinkSlot()) {
            sinkSlot()(error, stack);
            return;
        }
        qWarning().noquote() << "uncaught error:" << errorTypeName(error) << errorText(error);
    } catch (...) {
        // The last resort must not throw into the code that reported.
    }
}

QString errorTypeName(std::exception_ptr error)
{
    if (!error) {
        return QStringLiteral("Null");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        // Gives a type even for a thrown int, which has no std::exception base to inspect.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangle(type->name()) : QStringLiteral("unknown");
    }
}

QString errorText(std::exception_ptr error)
{
    return errorText(std::move(error), QStringLiteral("non-standard exception"));
}

QString errorText(std::exception_ptr error, const QString& otherwise)
{
    if (!error) {
        return QStringLiteral("null");
    }
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return otherwise;
    }
}

} // namespace qv
