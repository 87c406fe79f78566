#pragma once

#include <QByteArray>

#include <ctime>

namespace qv::test {

// Runs its scope in another local time zone (an IANA name) and puts the previous one back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }

    ~ScopedTimeZone()
    {
        qputenv("TZ", m_previous);
        tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    QByteArray m_previous;
};

} // namespace qv::test
