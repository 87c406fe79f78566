#pragma once

#include "common/widgets/wrapper_layer.h"

#include <QObject>
#include <QString>

namespace qv {

// The single start-up splash state: revealed once the target page has drawn.
class StartupSplashTransition : public QObject
{
    Q_OBJECT

public:
    static StartupSplashTransition& instance();

    [[nodiscard]] bool isRevealed() const
    {
        return m_revealed;
    }

    [[nodiscard]] const QString& targetRoute() const
    {
        return m_targetRoute;
    }

    void setTargetRoute(const QString& route)
    {
        m_targetRoute = route;
    }

    void reveal();

signals:
    void finished();

private:
    StartupSplashTransition() = default;

    bool m_revealed = false;
    QString m_targetRoute;
};

// Navigation observer that finishes the splash once its target route is current.
class StartupSplashObserver : public QObject
{
    Q_OBJECT

public:
    explicit StartupSplashObserver(StartupSplashTransition& transition, QObject* parent = nullptr);

    void didPush(const QString& route);
    void didPop();
    void dispose();

private:
    StartupSplashTransition* m_transition;
    bool m_disposed = false;
};

// The outermost layer of the root view: the start-up splash over the whole page stack.
class StartupSplashHost : public WrapperLayer
{
    Q_OBJECT

public:
    StartupSplashHost(StartupSplashTransition& transition, QWidget* child, QWidget* parent = nullptr);
};

} // namespace qv
