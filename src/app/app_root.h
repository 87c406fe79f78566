#pragma once

#include "toolkit/subscription.h"

#include <QStackedWidget>
#include <QWidget>

class QTranslator;

namespace qv {

class StartupSplashObserver;
class TranslationService;

// The root view: the page stack wrapped once, outermost first, in the start-up splash host, the
// idle-logout guard, the alarm status overlay and the busy overlay's host. The wrappers keep their
// state while pages change. It applies the light theme and the translations and shows the app
// router's routes in the page stack, starting at "/welcome"; a page that fails to build shows the
// error view.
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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void installTranslations();

    QStackedWidget* m_pageStack;
    StartupSplashObserver* m_splashObserver;
    TranslationService* m_translations = nullptr;
    QTranslator* m_controlTranslations = nullptr;
    Subscription m_historySubscription;
    Subscription m_routeSubscription;
};

} // namespace qv
