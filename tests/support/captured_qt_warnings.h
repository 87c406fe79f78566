#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace qv::test {

// Collects the texts of every Qt warning (and worse) logged during its scope, passing each on to
// the previous handler, and puts that handler back when it ends. One instance at a time.
class CapturedQtWarnings
{
public:
    CapturedQtWarnings()
    {
        const std::lock_guard lock(mutex());
        active() = this;
        m_previous = qInstallMessageHandler(&CapturedQtWarnings::handle);
    }

    ~CapturedQtWarnings()
    {
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(mutex());
        active() = nullptr;
    }

    CapturedQtWarnings(const CapturedQtWarnings&) = delete;
    CapturedQtWarnings& operator=(const CapturedQtWarnings&) = delete;

    [[nodiscard]] QStringList texts() const
    {
        const std::lock_guard lock(mutex());
        return m_texts;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const std::lock_guard lock(mutex());
        CapturedQtWarnings* self = active();
        if (self && type != QtDebugMsg && type != QtInfoMsg) {
            self->m_texts << text;
        }
        if (self && self->m_previous) {
            self->m_previous(type, context, text);
        }
    }

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    static CapturedQtWarnings*& active()
    {
        static CapturedQtWarnings* instance = nullptr;
        return instance;
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_texts;
};

} // namespace qv::test
