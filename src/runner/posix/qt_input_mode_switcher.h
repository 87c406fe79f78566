#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace qv::runner {

// Linux has no window-wide input method switch: the focused widget (the password field when the
// request comes) answers the input method that it takes no composed input, until restored. The
// answer is given on every query, so a change of the field's echo mode cannot turn it back on.
class QtInputModeSwitcher : public QObject
{
    Q_OBJECT

public:
    // False when no widget has the focus.
    bool setAsciiInputMode();
    // False when nothing was switched.
    bool restoreInputMode();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_field;
};

} // namespace qv::runner
