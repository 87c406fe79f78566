#include "windows_update_ready_reporter.h"

namespace qv {

QString WindowsUpdateReadyReporter::s_sessionId;
QString WindowsUpdateReadyReporter::s_readyPath;

namespace {

QString optionValue(const QStringList& arguments, const QString& name)
{
    const QString withValue = name + QLatin1Char('=');
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(withValue)) {
            return argument.mid(withValue.size()).trimmed();
        }
        if (argument == name && i + 1 < arguments.size()) {
            return arguments[i + 1].trimmed();
        }
    }
    return {};
}

} // namespace

void WindowsUpdateReadyReporter::initialize(const QStringList& arguments)
{
    s_sessionId = optionValue(arguments, QStringLiteral("--update-session-id"));
    s_readyPath = optionValue(arguments, QStringLiteral("--update-ready-path"));
}

const QString& WindowsUpdateReadyReporter::sessionId()
{
    return s_sessionId;
}

const QString& WindowsUpdateReadyReporter::readyPath()
{
    return s_readyPath;
}

} // namespace qv
