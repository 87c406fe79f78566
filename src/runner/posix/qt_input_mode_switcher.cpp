#include "qt_input_mode_switcher.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QWidget>

namespace qv::runner {

bool QtInputModeSwitcher::setAsciiInputMode()
{
    restoreInputMode();
    m_field = QApplication::focusWidget();
    if (!m_field) {
        return false;
    }
    m_field->installEventFilter(this);
    QGuiApplication::inputMethod()->reset(); // drops a composition that was running
    QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    return true;
}

bool QtInputModeSwitcher::restoreInputMode()
{
    if (!m_field) {
        return false;
    }
    m_field->removeEventFilter(this);
    m_field = nullptr;
    QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    return true;
}

bool QtInputModeSwitcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::InputMethodQuery) {
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        // Qt asks whether a widget takes input method events with a query of its own.
        if (query->queries() == Qt::ImEnabled) {
            query->setValue(Qt::ImEnabled, false);
            query->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv::runner
