#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace qv {

// Tells the updater that a station it restarted came up: the updater passes a session id and a
// ready-file path, and the first page to draw writes the ready file once. A station the user
// started carries neither and never writes.
class WindowsUpdateReadyReporter
{
public:
    using PostFrameScheduler = std::function<void(std::function<void()> callback)>;

    // Reads "--update-session-id" and "--update-ready-path", each as name=value or with the value
    // as the next argument; the first match wins. Resets the reported flag.
    static void initialize(const QStringList& arguments);

    [[nodiscard]] static const QString& sessionId();
    [[nodiscard]] static const QString& readyPath();
    // Both options present and not empty.
    [[nodiscard]] static bool isActive();
    [[nodiscard]] static bool isReported();

    // The host's one-shot after-next-frame callback; without one nothing is registered.
    static void setPostFrameScheduler(PostFrameScheduler scheduler);

    // When active and not yet reported, writes the ready file for the route after the next drawn
    // frame. It asks for no frame itself.
    static void markReadyAfterFirstFrame(const QString& route);
    // When active and not yet reported, writes {"sessionId","pid","route","readyAt"} to the ready
    // path and marks the run reported. Throws Exception when the file cannot be written; the run
    // then stays unreported, so the other page's report tries again.
    static void markReady(const QString& route);

private:
    static QString s_sessionId;
    static QString s_readyPath;
    static bool s_reported;
    static PostFrameScheduler s_scheduler;
};

} // namespace qv
