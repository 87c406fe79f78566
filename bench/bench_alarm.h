#pragma once

#include "common/services/alarm_sound_player.h"

#include <QEventLoop>

#include <QCoroTask>

namespace qv::bench {

// A system volume that is never touched: the benches measure the sound path, not the mixer.
class SilentAlarmVolume : public AlarmSystemVolumeController
{
public:
    QCoro::Task<> acquireMaximumVolume() override
    {
        co_return;
    }

    QCoro::Task<> enforceMaximumVolume() override
    {
        co_return;
    }

    QCoro::Task<> releaseMaximumVolume() override
    {
        co_return;
    }
};

// Runs the event loop until the task has finished.
inline void awaitTask(QCoro::Task<> task)
{
    bool done = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<> inner, bool* finished, QEventLoop* quit) -> QCoro::Task<> {
        co_await std::move(inner);
        *finished = true;
        quit->quit();
    };
    runner(std::move(task), &done, &loop);
    if (!done) {
        loop.exec();
    }
}

} // namespace qv::bench
