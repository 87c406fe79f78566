#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

namespace qv::engine {

class PhasedTimer;

// One time line for everything a thread runs at a fixed period. A busy station paints, reads its
// broker and feeds the live ECG every 40 ms; on timers of their own each of those wakes the thread
// at a phase of its own, and every wake-up costs a poll, a switch and a pass over the timers. On
// this line a wait ends at the next multiple of its period counted from one origin, so waits of
// one period (and of periods whose multiples meet) end together and run in one wake-up, in the
// order of their rank.
class PhaseClock : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's line, made on first use. The application thread's lives as long as the
    // application object, any other thread's until the thread ends.
    static PhaseClock& current();

    // The first multiple of period on the line that lies strictly after time (time itself for a
    // period of zero).
    [[nodiscard]] static Clock::time_point tickAfter(std::chrono::milliseconds period, Clock::time_point time);

    ~PhaseClock() override;

private:
    friend class PhasedTimer;

    struct Wait
    {
        Clock::time_point due;
        int rank;
        std::uint64_t order;
        PhasedTimer* timer;
    };

    PhaseClock();
    void add(PhasedTimer* timer, Clock::time_point due);
    void remove(PhasedTimer* timer);
    void arm();
    void runDue();

    std::vector<Wait> m_waits;
    std::uint64_t m_nextOrder = 0;
    QTimer m_wake;
    Clock::time_point m_wakeFor{};
};

// A timer on its thread's PhaseClock: started with a period it times out at the next multiple of
// that period on the line, then every period (once, when single-shot). A tick missed while the
// thread was busy is skipped, as Qt's own timers do. Among timers that time out together, a lower
// rank runs first; started and stopped only from its own thread.
class PhasedTimer : public QObject
{
    Q_OBJECT

public:
    // Ranks of the work that shares a tick: what brings new data first, the frame that shows it last.
    static constexpr int kDataRank = 0;
    static constexpr int kAnimationRank = 1;
    static constexpr int kFrameRank = 2;

    explicit PhasedTimer(int rank = kDataRank, QObject* parent = nullptr);
    ~PhasedTimer() override;

    void setSingleShot(bool singleShot)
    {
        m_singleShot = singleShot;
    }

    // Starts again from now: the first timeout is the first tick of period that lies after now and
    // at least minimumWait from it.
    void start(std::chrono::milliseconds period, std::chrono::milliseconds minimumWait = {});
    void stop();

    [[nodiscard]] bool isActive() const
    {
        return m_active;
    }

    [[nodiscard]] std::chrono::milliseconds period() const
    {
        return m_period;
    }

signals:
    void timeout();

private:
    friend class PhaseClock;

    void fire();

    int m_rank;
    // The clock of the thread that started it, while it waits.
    QPointer<PhaseClock> m_clock;
    bool m_singleShot = false;
    bool m_active = false;
    std::chrono::milliseconds m_period{0};
};

} // namespace qv::engine
