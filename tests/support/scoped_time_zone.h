#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace qv::test {

// Runs its scope in another local time zone (a TZ name such as "Europe/Berlin") and puts the
// previous zone back when it ends, also when a failed assertion ends the test early.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }

    ~ScopedTimeZone()
    {
        if (m_hadZone) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray m_previous;
    bool m_hadZone;
};

} // namespace qv::test
