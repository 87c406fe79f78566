#pragma once

#include <QStackedWidget>
#include <QWidget>

namespace qv {

class StartupSplashObserver;

// The root view: the page stack wrapped once, outermost first, in the start-up splash host, the
// idle-logout guard, the alarm status overlay and the busy overlay's host. The wrappers keep their
// state while pages change.
class MyApp : public QWidget
{
    Q_OBJECT

public:
    explicit MyApp(QWidget* parent = nullptr);
    ~MyApp() override;

    [[nodiscard]] QStackedWidget* pageStack() const
    {
        return m_pageStack;
    }

private:
    QStackedWidget* m_pageStack;
    StartupSplashObserver* m_splashObserver;
};

} // namespace qv
