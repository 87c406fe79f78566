#include "next_frame.h"

#include "engine/app_host.h"
#include "global/global.h"
#include "toolkit/router.h"

#include <QEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

namespace qv {

namespace {

// Waits for one paint of the window, then hands over on the next turn of the loop and goes away.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget* window, std::function<void()> callback)
        : QObject(window)
        , m_callback(std::move(callback))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_fired) {
            m_fired = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), [callback = std::move(m_callback)] { callback(); });
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_callback;
    bool m_fired = false;
};

} // namespace

void runAfterNextFrame(QObject* context, std::function<void()> callback)
{
    const QPointer<QObject> guard(context);
    auto guarded = [guard, callback = std::move(callback)] {
        if (guard) {
            callback();
        }
    };
    if (auto* host = Global::host()) {
        host->addPostFrameCallback(std::move(guarded));
        host->forceRedraw();
        return;
    }
    QWidget* view = router().view();
    QWidget* window = view ? view->window() : nullptr;
    if (window && window->isVisible()) {
        new PaintWatch(window, std::move(guarded));
        window->update();
        return;
    }
    QTimer::singleShot(0, std::move(guarded));
}

} // namespace qv
