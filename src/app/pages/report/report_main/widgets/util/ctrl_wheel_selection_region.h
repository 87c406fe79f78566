#pragma once

#include "models/ecg_time_selection.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace qv {

// Wraps a review view so that Ctrl + mouse wheel over it moves the shared selection through the
// session. While the pointer is inside and a Control key is held, a frame is drawn over the view
// and the view gets no mouse input: the wheel then shifts the selection instead of scrolling it.
class CtrlWheelSelectionRegion : public QWidget
{
    Q_OBJECT

public:
    explicit CtrlWheelSelectionRegion(EcgTimeSelectionNotifier& selection, QWidget* parent = nullptr);
    ~CtrlWheelSelectionRegion() override;

    // The wrapped view; the region takes ownership and keeps it filling the region.
    void setChild(QWidget* child);

    [[nodiscard]] QWidget* child() const
    {
        return m_child;
    }

    void setTimeline(std::optional<double> start, std::optional<double> end);
    // Whether wheel shifting may become active at all (the header turns it off without a timeline).
    void setShiftEnabled(bool enabled);

    [[nodiscard]] bool isShiftEnabled() const
    {
        return m_shiftEnabled;
    }

    void setOnSelectionChanged(std::function<void(const EcgTimeSelectionPtr&)> callback)
    {
        m_onSelectionChanged = std::move(callback);
    }

    void setBorderRadius(double radius);
    void setActiveBorderColor(const QColor& color);
    void setActiveBorderWidth(double width);

    [[nodiscard]] bool isActive() const
    {
        return m_shiftEnabled && m_hovering && m_ctrlPressed;
    }

    [[nodiscard]] bool isHovering() const
    {
        return m_hovering;
    }

    [[nodiscard]] bool isCtrlPressed() const
    {
        return m_ctrlPressed;
    }

    // One wheel delta (wheel units, positive = later); true when the selection moved.
    bool shiftSelection(QPointF delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class ActiveFrame;
    friend class ActiveFrame;

    void setHovering(bool hovering);
    void setCtrlPressed(bool pressed);
    void syncActive();

    EcgTimeSelectionNotifier& m_selection;
    QPointer<QWidget> m_child;
    ActiveFrame* m_frame;
    std::optional<double> m_timelineStart;
    std::optional<double> m_timelineEnd;
    bool m_shiftEnabled = true;
    bool m_hovering = false;
    bool m_ctrlPressed = false;
    double m_borderRadius = 0;
    QColor m_activeBorderColor{0x25, 0x63, 0xEB};
    double m_activeBorderWidth = 1.5;
    std::function<void(const EcgTimeSelectionPtr&)> m_onSelectionChanged;
};

} // namespace qv
