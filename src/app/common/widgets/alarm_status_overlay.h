#pragma once

#include "common/services/active_device_alarm.h"
#include "toolkit/subscription.h"
#include "wrapper_layer.h"

#include <QPointF>
#include <QPointer>

#include <chrono>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qv {

class AlarmStatusPanel;

// Lays the draggable alarm panel ("alarm-status-panel") over whatever page is open, while a user is
// signed in, alarms are active and the mute dialog is closed. The panel keeps where it was dragged
// for the life of the root view, also while it is hidden. The dialogs of the pages open on the
// window, above the page stack: the panel lives on the window too, kept above them, and is placed
// over this layer's area.
class AlarmStatusOverlay : public WrapperLayer
{
    Q_OBJECT

public:
    static constexpr int kCardHeight = 132;
    static constexpr int kCardGap = 10;
    static constexpr int kButtonGap = 12;
    static constexpr int kButtonHeight = 52;
    static constexpr int kEdgeMargin = 20;
    static constexpr int kTopOffset = 64;

    explicit AlarmStatusOverlay(QWidget* child, QWidget* parent = nullptr);
    ~AlarmStatusOverlay() override;

    // The panel's width for a window width: W − 32 below 420, else 360; 320 when not positive.
    [[nodiscard]] static int panelWidthFor(double windowWidth);
    // Up to three cards high, plus the gap and the mute button.
    [[nodiscard]] static int panelHeightFor(int alarmCount);

    // How long the panel takes to grow or shrink between one, two and three cards (200 ms);
    // tests shorten it.
    static void setStackAnimationDuration(std::chrono::milliseconds duration);
    [[nodiscard]] static std::chrono::milliseconds stackAnimationDuration();

    [[nodiscard]] AlarmStatusPanel* panel() const;

    // Where the user dragged the panel to; none until the first drag.
    [[nodiscard]] std::optional<QPointF> draggedPosition() const
    {
        return m_position;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class AlarmStatusPanel;

    // Moves the panel onto this layer's window (once it has one), above the dialogs.
    void adoptPanel();

    void reevaluate();
    void placePanel();
    void beginDrag();
    void dragBy(QPointF delta);
    void animateHeightFrom(int shownHeight);

    // A child of the window, not of this layer: it goes with this layer all the same.
    QPointer<AlarmStatusPanel> m_panel;
    bool m_isPanelShown = false;
    QVariantAnimation* m_heightAnimation;
    // The panel's height while it animates towards the height of its card count.
    std::optional<int> m_animatedHeight;
    std::optional<QPointF> m_position;
    Subscription m_loginSubscription;
    Subscription m_logoutSubscription;
    Subscription m_alarmsSubscription;
    Subscription m_dialogSubscription;
};

} // namespace qv
