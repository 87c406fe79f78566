#pragma once

#include "common/widgets/wrapper_layer.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QTimer;
class QVariantAnimation;

namespace qv {

// The one start-up splash state of the process. The welcome page prepares it for the route it
// chose; the navigation observer finishes it once that route has drawn; a 2 s fallback ends any
// wait. Listeners of revealed() learn once that the splash uncovered the page.
class StartupSplashTransition : public QObject
{
    Q_OBJECT

public:
    static StartupSplashTransition& instance();

    // The splash must stay up (prepare sets it, finish clears it).
    Observable<bool> visible{false};
    // Set by finish; never reset.
    Observable<bool> finished{false};

    std::chrono::milliseconds fallbackDuration{2000};

    [[nodiscard]] bool isRevealed() const
    {
        return m_revealed;
    }

    [[nodiscard]] bool isAttached() const
    {
        return m_attached;
    }

    [[nodiscard]] const QString& targetRoute() const
    {
        return m_targetRoute;
    }

    // Keeps the splash up until the route has drawn; only while a host is attached and the page
    // has not been revealed yet (after that, navigation needs no cover).
    void prepare(const QString& route);
    void finish();
    void reveal();
    void setAttached(bool attached);

    // Back to the state of a fresh process (tests).
    void resetForTesting();

signals:
    void revealed();

private:
    StartupSplashTransition();

    bool m_revealed = false;
    bool m_attached = false;
    QString m_targetRoute;
    QTimer* m_fallbackTimer;
};

// Navigation observer of the root view: finishes the splash once its target route is current and
// has drawn its first frame (routes have no entry animation), or at once when a route is popped.
class StartupSplashObserver : public QObject
{
    Q_OBJECT

public:
    // currentRoute: the name of the route on top now (the app router's by default).
    explicit StartupSplashObserver(StartupSplashTransition& transition,
                                   QObject* parent = nullptr,
                                   std::function<QString()> currentRoute = {});

    void didPush(const QString& route);
    void didPop();
    void dispose();

private:
    void afterFirstFrame(const QString& route);

    StartupSplashTransition* m_transition;
    std::function<QString()> m_currentRoute;
    bool m_disposed = false;
};

// The animated start-up splash: plays once per process. It uncovers the page at 82 % of its intro
// unless the transition holds it; a held splash stays on its last picture until finish, then fades
// out. A later splash in the same process draws nothing and reveals after its first frame.
class StartupSignalSplash : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kRevealAt = 0.82;

    StartupSignalSplash(StartupSplashTransition& transition,
                        std::chrono::milliseconds duration = std::chrono::milliseconds(1800),
                        std::chrono::milliseconds exitDuration = std::chrono::milliseconds(180),
                        QWidget* parent = nullptr);
    ~StartupSignalSplash() override;

    [[nodiscard]] bool isPlaying() const
    {
        return m_shouldPlay;
    }

    [[nodiscard]] double introValue() const;
    [[nodiscard]] double exitValue() const;
    // 0: fully covering; 1: gone.
    [[nodiscard]] double coverValue() const;

    // Whether a splash counts as played in this process (tests).
    static void setPlayedForTesting(bool played);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onIntro(double value);
    void requestExit();
    void revealOnce();
    void applyCover();

    StartupSplashTransition* m_transition;
    QVariantAnimation* m_intro;
    QVariantAnimation* m_exit;
    bool m_shouldPlay;
    bool m_revealed = false;
    QPixmap m_logo;
    Subscription m_finishedSubscription;
};

// The outermost layer of the root view: the rest of the application with the start-up splash
// above it. While it exists the transition counts as attached; when it goes the wait is finished.
class StartupSplashHost : public WrapperLayer
{
    Q_OBJECT

public:
    StartupSplashHost(StartupSplashTransition& transition, QWidget* child, QWidget* parent = nullptr);
    ~StartupSplashHost() override;

    [[nodiscard]] StartupSignalSplash* splash() const
    {
        return m_splash;
    }

private:
    StartupSplashTransition* m_transition;
    StartupSignalSplash* m_splash;
};

} // namespace qv
