#pragma once

#include "toolkit/subscription.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <vector>

class QVariantAnimation;

namespace qv {

class FramePlaceholder;
class PatientInfoWidget;
class ReportMainController;

// Tells a tap from a horizontal drag on a drawer handle: once the pointer has moved past the
// slop the press is a drag and every further move is one drag update, its delta measured from the
// previous move (the first from the press).
class DrawerHandleGesture
{
public:
    enum class Event
    {
        none,
        dragStarted,
        dragUpdated,
    };

    void press(QPointF position);
    // A move while pressed; `delta` gets the update's horizontal movement.
    Event move(QPointF position, double& delta);
    // Ends the press; true when it was a tap.
    bool release();
    void cancel();

    [[nodiscard]] bool isPressed() const
    {
        return m_pressed;
    }

    [[nodiscard]] bool isDragging() const
    {
        return m_dragging;
    }

private:
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_last;
};

// The rounded strip between the open drawer and the review area: a tap, or one drag update more
// than 5 logical pixels to the left, closes the drawer.
class ReplayDrawerCloseHandle : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayDrawerCloseHandle(ReportMainController& controller, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void close();

    QPointer<ReportMainController> m_controller;
    DrawerHandleGesture m_gesture;
};

// The tab over the left edge of the replay layout while the drawer is closed: a tap, or one drag
// update more than 5 logical pixels to the right, opens it. Its hovered and pressed looks are the
// page state's, eased over 140 ms.
class ReplayDrawerOpenHandle : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayDrawerOpenHandle(ReportMainController& controller, QWidget* parent = nullptr);

    // 0..1 as drawn now.
    [[nodiscard]] double hoverLook() const
    {
        return m_hoverLook;
    }

    [[nodiscard]] double pressLook() const
    {
        return m_pressLook;
    }

    void setLookDuration(std::chrono::milliseconds duration);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void syncLook();
    void open();
    void setPressed(bool pressed);

    QPointer<ReportMainController> m_controller;
    DrawerHandleGesture m_gesture;
    QVariantAnimation* m_look;
    double m_hoverLook = 0;
    double m_pressLook = 0;
    std::vector<Subscription> m_subscriptions;
};

// The replay module's body: the drawer with the patient and session panel, the close handle and
// the review area in a row, and the open handle over the row's left edge while the drawer is shut.
// The drawer opens at once and closes over 220 ms; its panel shows only while it is at least 240
// logical pixels wide, or at its full width where the screen makes that narrower.
class ReplayLayout : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayLayout(ReportMainController& controller, QWidget* parent = nullptr);
    ~ReplayLayout() override;

    // Takes up the page state again (the module body was rebuilt).
    void rebuild();

    [[nodiscard]] static constexpr double panelMinimumWidth()
    {
        return 240;
    }

    [[nodiscard]] int drawerWidth() const;
    [[nodiscard]] int fullDrawerWidth() const;

    [[nodiscard]] QWidget* drawer() const
    {
        return m_drawer;
    }

    [[nodiscard]] PatientInfoWidget* patientInfo() const
    {
        return m_patientInfo;
    }

    [[nodiscard]] ReplayDrawerCloseHandle* closeHandle() const
    {
        return m_closeHandle;
    }

    [[nodiscard]] ReplayDrawerOpenHandle* openHandle() const
    {
        return m_openHandle;
    }

    [[nodiscard]] QWidget* reviewArea() const
    {
        return m_reviewArea;
    }

    // The review panel once made (it is kept from then on), else nullptr.
    [[nodiscard]] QWidget* reviewPanel() const
    {
        return m_reviewPanel;
    }

    [[nodiscard]] FramePlaceholder* noSessionPlaceholder() const
    {
        return m_noSession;
    }

    [[nodiscard]] QVariantAnimation* closeAnimation() const
    {
        return m_close;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncDrawer();
    void syncReview();
    void place();

    QPointer<ReportMainController> m_controller;
    QWidget* m_drawer;
    PatientInfoWidget* m_patientInfo;
    ReplayDrawerCloseHandle* m_closeHandle;
    QWidget* m_reviewArea;
    FramePlaceholder* m_noSession;
    QWidget* m_reviewPanel = nullptr;
    ReplayDrawerOpenHandle* m_openHandle;
    QVariantAnimation* m_close;
    // 1 fully open .. 0 shut; the drawer's width is this share of its full width.
    double m_drawerShare = 1;
    bool m_open = true;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
