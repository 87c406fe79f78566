#pragma once

#include "wrapper_layer.h"

#include <QObject>

namespace qv {

// The single busy-overlay state. Nothing shows it today; the HTTP client's error path dismisses it.
class BusyOverlay : public QObject
{
    Q_OBJECT

public:
    static BusyOverlay& instance();

    void show();
    void dismiss();

    [[nodiscard]] bool isShowing() const
    {
        return m_showing;
    }

signals:
    void visibilityChanged(bool showing);

private:
    BusyOverlay() = default;

    bool m_showing = false;
};

// Hides the busy overlay when it is showing.
class Loading
{
public:
    Loading() = delete;

    static void dismiss()
    {
        BusyOverlay::instance().dismiss();
    }
};

// The innermost layer of the root view: hosts the busy overlay above the page stack.
class BusyOverlayHost : public WrapperLayer
{
    Q_OBJECT

public:
    explicit BusyOverlayHost(QWidget* child, QWidget* parent = nullptr);

private:
    QWidget* m_overlay;
};

} // namespace qv
