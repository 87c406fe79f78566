/*
 * Writes a small JSON file that tells the updater the restarted station is up. initialize has to
 * run first, as it takes the session id and the file path from the command line into static state.
 * markReadyAfterFirstFrame then passes markReady to the host's scheduler, and markReady writes the
 * file and sets the flag that stops further reports.
 */
#include "windows_update_ready_reporter.h"

#include "common/utils/date_util.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"
#include "toolkit/json.h"
#include "toolkit/utf8.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace qv {

QString WindowsUpdateReadyReporter::s_sessionId;
QString WindowsUpdateReadyReporter::s_readyPath;
bool WindowsUpdateReadyReporter::s_reported = false;
WindowsUpdateReadyReporter::PostFrameScheduler WindowsUpdateReadyReporter::s_scheduler;

namespace {

// "--x=5" and "--x 5" both give "5" for the name "--x". The equals sign in the prefix keeps a
// longer name such as "--xy=5" from matching. A bare name at the very end has no value and gives
// an empty string.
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
    s_reported = false;
}

const QString& WindowsUpdateReadyReporter::sessionId()
{
    return s_sessionId;
}

const QString& WindowsUpdateReadyReporter::readyPath()
{
    return s_readyPath;
}

bool WindowsUpdateReadyReporter::isActive()
{
    return !s_sessionId.isEmpty() && !s_readyPath.isEmpty();
}

bool WindowsUpdateReadyReporter::isReported()
{
    return s_reported;
}

void WindowsUpdateReadyReporter::setPostFrameScheduler(PostFrameScheduler scheduler)
{
    s_scheduler = std::move(scheduler);
}

void WindowsUpdateReadyReporter::markReadyAfterFirstFrame(const QString& route)
{
    if (!isActive() || s_reported || !s_scheduler) {
        return;
    }
    // The route is captured by value because the callback runs after the caller's reference may be
    // gone. markReady checks the flag again, so two pages waiting for the same frame write one
    // file.
    s_scheduler([route] { markReady(route); });
}

void WindowsUpdateReadyReporter::markReady(const QString& route)
{
    if (!isActive() || s_reported) {
        return;
    }
    json::Json ready = json::Json::object();
    ready["sessionId"] = toUtf8(s_sessionId);
    ready["pid"] = static_cast<std::int64_t>(QCoreApplication::applicationPid());
    ready["route"] = toUtf8(route);
    ready["readyAt"] = toUtf8(dateutil::toUtcIsoString(clock().now()));

    const QString folder = QFileInfo(s_readyPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("无法创建就绪文件目录：") + folder);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so the updater cannot
    // read a half-written one.
    QSaveFile file(s_readyPath);
    const std::string text = json::dump(ready);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())
        || !file.commit()) {
        throw Exception(QStringLiteral("无法写入就绪文件：") + s_readyPath);
    }
    s_reported = true;
}

} // namespace qv
