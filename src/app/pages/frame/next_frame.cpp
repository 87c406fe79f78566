#include "next_frame.h"

#include "engine/app_host.h"
#include "global/global.h"
#include "toolkit/router.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

namespace qv {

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
    // Without the engine the frame is drawn here: on the next turn of the loop (never inside the
    // caller's own step) the window paints what it shows now, and the callback runs after that.
    QWidget* view = router().view();
    const QPointer<QWidget> window(view ? view->window() : nullptr);
    QTimer::singleShot(0, [window, guarded = std::move(guarded)]() mutable {
        if (window && window->isVisible()) {
            window->repaint();
        }
        QTimer::singleShot(0, std::move(guarded));
    });
}

} // namespace qv
