#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace qv::engine {

// Paces a top-level window's frames: at most one frame per interval, each carrying every change
// made since the last. Without it a busy window paints once per data arrival and once per
// animation step, and every one of those frames pays the fixed cost of a paint and a flush.
//
// Qt asks a window to paint with a posted UpdateRequest, one at a time: while that request is
// pending further updates only widen the dirty area. The pacer holds a request that comes too soon
// after the last frame and delivers it when the interval is over, so nothing marked dirty is lost
// and no frame waits longer than one interval. An immediate repaint() (a request sent, not posted),
// grab(), render() and the paint on an expose or a resize are not held.
class FramePacer : public QObject
{
    Q_OBJECT

public:
    FramePacer(QWidget* window, std::chrono::milliseconds interval);
    ~FramePacer() override;

    [[nodiscard]] std::chrono::milliseconds interval() const
    {
        return m_interval;
    }

    // Told as each frame starts, before it paints: held is true for a frame the pacer held and
    // now delivers, false for one it let through at once.
    void setFrameStarted(std::function<void(bool held)> frameStarted)
    {
        m_frameStarted = std::move(frameStarted);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliverHeldFrame();

    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_interval;
    QElapsedTimer m_sinceLastFrame;
    QTimer m_holdTimer;
    bool m_delivering = false;
    std::function<void(bool)> m_frameStarted;
};

} // namespace qv::engine
