#pragma once

#include "phase_clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

namespace qv::engine {

// Paces a top-level window's frames: at most one frame per interval, each carrying every change
// made since the last. Without it a busy window paints once per data arrival and once per
// animation step, and every one of those frames pays the fixed cost of a paint and a flush.
//
// Qt asks a window to paint with a posted UpdateRequest, one at a time: while that request is
// pending further updates only widen the dirty area. The pacer holds a request that comes too soon
// after the last frame and delivers it on the thread's PhaseClock, at the first tick of the interval
// that lies (nearly) an interval after the last frame, so nothing marked dirty is lost. The data
// and animations that run at the interval on the same clock then come in the same wake-up, just
// before the frame that shows them; a busy window's frames settle on the ticks, one per interval.
// An immediate repaint() (a request sent, not posted), grab(), render() and the paint on an expose
// or a resize are not held.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliverHeldFrame();

    // How much sooner than an interval after the last a frame may come: a tick that ran a little
    // late must not push the next frame a whole interval further.
    [[nodiscard]] std::chrono::milliseconds slack() const
    {
        return m_interval / 4;
    }

    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_interval;
    std::optional<PhaseClock::Clock::time_point> m_lastFrame;
    PhasedTimer m_holdTimer{PhasedTimer::kFrameRank};
    bool m_delivering = false;
};

// A busy ward changes the station's window many times a second (live ECG, vitals, alarm
// animations): it paints those changes together, about once per 40 ms, and steps its animations as
// often, both on the 40 ms ticks the broker's reads and the live ECG's chunks also keep. The live
// ECG moves on every 50 ms, so twenty-five frames a second still show each of its steps and keep
// the fades smooth; more frames would only draw the fades more finely, at the cost of a paint and
// a flush each. Paces the window and the thread's animations so; both live as long as the window.
void paceStationFrames(QWidget* window);

} // namespace qv::engine
