#pragma once

#include "toolkit/error_sink.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

namespace qv::test {

// Collects every error that reaches the global error sink during its scope, in order, and puts the
// previous sink back when it ends, also when a failed assertion ends the test early. Errors may be
// reported from worker threads, so every access is locked.
class CapturedErrors
{
public:
    CapturedErrors()
        : m_previous(setErrorSink([this](std::exception_ptr error, const QString&) {
            const std::lock_guard lock(m_mutex);
            m_errors.push_back(std::move(error));
        }))
    {
    }

    ~CapturedErrors()
    {
        setErrorSink(std::move(m_previous));
    }

    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;

    [[nodiscard]] std::vector<std::exception_ptr> errors() const
    {
        const std::lock_guard lock(m_mutex);
        return m_errors;
    }

    // What each error says ("Exception: ..."), in order.
    [[nodiscard]] QStringList texts() const
    {
        QStringList texts;
        for (const std::exception_ptr& error : errors()) {
            texts << errorText(error);
        }
        return texts;
    }

    // Type and text of each error ("qv::StateError: Bad state: ..."), in order.
    [[nodiscard]] QStringList typedTexts() const
    {
        QStringList texts;
        for (const std::exception_ptr& error : errors()) {
            texts << errorTypeName(error) + QStringLiteral(": ") + errorText(error);
        }
        return texts;
    }

    [[nodiscard]] std::size_t size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_errors.size();
    }

    [[nodiscard]] bool isEmpty() const
    {
        return size() == 0;
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_errors.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::exception_ptr> m_errors;
    ErrorSink m_previous;
};

} // namespace qv::test
