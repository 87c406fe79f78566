#pragma once

#include <QString>
#include <QStringList>

namespace qv {

// Remembers the update hand-over arguments the updater passes when it restarts the station.
class WindowsUpdateReadyReporter
{
public:
    // Reads "--update-session-id" and "--update-ready-path", each as name=value or with the value
    // as the next argument.
    static void initialize(const QStringList& arguments);

    [[nodiscard]] static const QString& sessionId();
    [[nodiscard]] static const QString& readyPath();

private:
    static QString s_sessionId;
    static QString s_readyPath;
};

} // namespace qv
