#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QVariantAnimation;

namespace qv {

class DebouncedInkWell;
class PopupCardEffect;

struct PopupPanelGeometry
{
    QSizeF size;
    // The panel's top-left corner relative to the trigger's top-left corner.
    QPointF offset;
};

struct PopupPanelOptions
{
    // Builds the trigger view for whether the panel is open; called again on every change.
    std::function<QWidget*(bool open)> triggerBuilder;
    // Builds the view inside the panel; called each time the panel opens.
    std::function<QWidget*()> panelBuilder;
    // Where the panel's top-left corner goes, relative to the trigger's top-left corner.
    QPointF offset;
    // Wanted panel size; not finite or not positive counts as 0.
    double width = 0;
    double height = 0;
};

// A panel anchored to its trigger that opens above every page of the window and closes on a tap
// anywhere outside it. The trigger's taps go through a DebouncedInkWell (200 ms) and toggle the
// panel. The panel lives in the trigger's top-level window as a child raised above everything,
// kept 12 pixels inside the window, and follows the trigger when the window changes.
class PopupPanel : public QWidget
{
    Q_OBJECT

public:
    enum class Phase
    {
        Closed,
        Opening,
        Open,
        Closing,
    };
    Q_ENUM(Phase)

    static constexpr std::chrono::milliseconds kAnimationDuration{260};
    static constexpr double kWindowMargin = 12;

    explicit PopupPanel(PopupPanelOptions options, QWidget* parent = nullptr);
    ~PopupPanel() override;

    [[nodiscard]] Phase phase() const
    {
        return m_phase;
    }

    // Whether the panel is on screen (opening, open or closing).
    [[nodiscard]] bool isOpen() const
    {
        return m_card != nullptr;
    }

    // Opens when closed; otherwise runs the closing animation from where it is.
    void toggle();
    void close();

    void setOffset(QPointF offset);
    void setPanelSize(double width, double height);

    [[nodiscard]] DebouncedInkWell* trigger() const
    {
        return m_trigger;
    }

    // The panel card in the window while open, else nullptr.
    [[nodiscard]] QWidget* card() const
    {
        return m_card;
    }

    // Tests shorten the open and close animation.
    void setAnimationDuration(std::chrono::milliseconds duration);

    [[nodiscard]] static double positiveFinite(double value);

    // Size and place of the panel in a window (overlay) of a size, for a trigger at a top-left
    // position in it: the wanted size within the window less its margins, and the wanted position
    // (trigger + offset) held inside those margins.
    [[nodiscard]] static PopupPanelGeometry
    resolvePanelGeometry(QSizeF overlaySize, QPointF triggerTopLeft, QPointF offset, double width, double height);

signals:
    void phaseChanged(qv::PopupPanel::Phase phase);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showOverlay();
    void removeOverlay(bool redrawTrigger);
    void rebuildTrigger();
    void scheduleOverlayRebuild();
    void layoutOverlay();
    void setPhase(Phase phase);
    void onAnimationFinished();
    [[nodiscard]] bool isOutsideCard(QObject* watched, const QEvent* event) const;

    PopupPanelOptions m_options;
    DebouncedInkWell* m_trigger;
    QVariantAnimation* m_animation;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_card;
    PopupCardEffect* m_effect = nullptr;
    Phase m_phase = Phase::Closed;
    bool m_disposed = false;
    bool m_rebuildPending = false;
};

// Widget tooltips drawn inside their window, like the panels above. A tooltip of its own top-level
// window needs a compositing manager for its translucent corners; without one (a bare X server)
// it shows as an empty black box. Installed once on the application; a widget's toolTip() text is
// shown as plain text near the pointer, kept inside the window, and goes with the next press, key,
// wheel turn or when the pointer leaves the widget.
class WindowToolTips : public QObject
{
    Q_OBJECT

public:
    static void install();

    // The tip shown in a window, or null.
    [[nodiscard]] static QLabel* shownTip(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowToolTips(QObject* parent);

    void show(QWidget* owner, const QPoint& globalPos);
    void hide();

    QPointer<QLabel> m_tip;
    QPointer<QWidget> m_owner;
};

} // namespace qv
