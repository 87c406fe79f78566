#pragma once

#include "common/services/alarm_sound_coordinator.h"
#include "common/services/alarm_sound_player.h"
#include "common/services/alarm_sound_service.h"
#include "common/services/platform_alarm_system_volume_controller.h"
#include "core/event_bus/app_event_bus.h"
#include "engine/messenger.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/gate.h"
#include "toolkit/service_registry.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qv::test {

// A heartbeat received now.
inline DeviceHeartbeatMqtt heartbeatOf(const QString& sn, int alarmStatus, int alarmReason = 0)
{
    DeviceHeartbeatMqtt heartbeat;
    heartbeat.sn = sn;
    heartbeat.alarmStatus = alarmStatus;
    heartbeat.alarmReason = alarmReason;
    heartbeat.receivedAt = clock().now();
    return heartbeat;
}

// How a fake answers a call.
enum class FakeAnswer
{
    succeed,
    fail,
    hang, // until release()
};

// An alarm sound player that records its calls ("play:high", "stop", "dispose").
class RecordingAlarmPlayer : public AlarmSoundPlayer
{
public:
    QCoro::Task<> playBurst(AlarmSoundLevel level) override
    {
        return answer(QStringLiteral("play:") + levelName(level), playAnswer);
    }

    QCoro::Task<> stop() override
    {
        return answer(QStringLiteral("stop"), stopAnswer);
    }

    QCoro::Task<> dispose() override
    {
        return answer(QStringLiteral("dispose"), FakeAnswer::succeed);
    }

    // Lets every hanging call finish.
    void release()
    {
        m_hang->open();
        m_hang = std::make_shared<Gate>();
    }

    [[nodiscard]] int count(const QString& call) const
    {
        return static_cast<int>(calls.count(call));
    }

    static QString levelName(AlarmSoundLevel level)
    {
        switch (level) {
        case AlarmSoundLevel::high:
            return QStringLiteral("high");
        case AlarmSoundLevel::medium:
            return QStringLiteral("medium");
        case AlarmSoundLevel::low:
            return QStringLiteral("low");
        }
        return {};
    }

    QStringList calls;
    FakeAnswer playAnswer = FakeAnswer::succeed;
    FakeAnswer stopAnswer = FakeAnswer::succeed;

private:
    QCoro::Task<> answer(QString call, FakeAnswer how)
    {
        calls.append(call);
        if (how == FakeAnswer::fail) {
            throw std::runtime_error("player failed");
        }
        if (how == FakeAnswer::hang) {
            auto hang = m_hang;
            co_await hang->wait();
        }
    }

    std::shared_ptr<Gate> m_hang = std::make_shared<Gate>();
};

// The runner's side of the native channel for the three volume methods: records each call and
// answers as told (or is absent).
class ScriptedVolumeChannel
{
public:
    explicit ScriptedVolumeChannel(engine::BinaryMessenger& messenger)
        : m_channel(messenger, "com.velbrook.app/windows_native")
    {
        install();
    }

    void install()
    {
        m_channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> result) {
                calls.append(QString::fromStdString(call.method));
                switch (answer) {
                case FakeAnswer::succeed:
                    result->success();
                    break;
                case FakeAnswer::fail:
                    result->error("windows_audio_error", call.method, engine::EncodableValue(std::int32_t{-1}));
                    break;
                case FakeAnswer::hang:
                    m_unanswered.push_back(std::move(result));
                    break;
                }
            });
    }

    void remove()
    {
        m_channel.setMethodCallHandler({});
    }

    // Answers the calls left hanging, as a late runner would.
    void answerLate()
    {
        for (auto& result : std::exchange(m_unanswered, {})) {
            result->success();
        }
    }

    [[nodiscard]] int count(const char* method) const
    {
        return static_cast<int>(calls.count(QString::fromLatin1(method)));
    }

    QStringList calls;
    FakeAnswer answer = FakeAnswer::succeed;

private:
    engine::MethodChannel m_channel;
    std::vector<std::shared_ptr<engine::MethodResult>> m_unanswered;
};

// Repeat timers fired by hand: a test reads the pending delay and fires it.
class ManualRepeatTimers
{
public:
    struct Slot
    {
        std::chrono::microseconds delay;
        std::function<void()> callback;
        bool cancelled = false;
    };

    AlarmSoundCoordinator::RepeatTimerFactory factory()
    {
        return [this](std::chrono::microseconds delay, std::function<void()> callback) {
            auto slot = std::make_shared<Slot>(Slot{delay, std::move(callback)});
            timerSlots.push_back(slot);
            return std::unique_ptr<AlarmRepeatTimerHandle>(std::make_unique<Handle>(slot));
        };
    }

    // The one live timer, or null.
    [[nodiscard]] std::shared_ptr<Slot> pending() const
    {
        std::shared_ptr<Slot> live;
        for (const auto& slot : timerSlots) {
            if (!slot->cancelled) {
                live = slot;
            }
        }
        return live;
    }

    [[nodiscard]] int liveCount() const
    {
        return static_cast<int>(std::ranges::count_if(timerSlots, [](const auto& s) { return !s->cancelled; }));
    }

    // Fires the live timer (it is spent afterwards).
    bool fire()
    {
        auto slot = pending();
        if (!slot) {
            return false;
        }
        slot->cancelled = true;
        slot->callback();
        return true;
    }

    std::vector<std::shared_ptr<Slot>> timerSlots;

private:
    struct Handle : AlarmRepeatTimerHandle
    {
        explicit Handle(std::shared_ptr<Slot> s)
            : slot(std::move(s))
        {
        }

        ~Handle() override
        {
            slot->cancelled = true;
        }

        void cancel() override
        {
            slot->cancelled = true;
        }

        std::shared_ptr<Slot> slot;
    };
};

// The registered service over a recording player, the real volume controller on a scripted
// runner handler and hand-fired repeat timers; heartbeats arrive on the event bus. A test that must
// see what a step alone published sets a check interval longer than itself.
class AlarmServiceHarness
{
public:
    explicit AlarmServiceHarness(std::function<bool()> hasAuthenticatedUser,
                                 std::chrono::milliseconds checkInterval = std::chrono::seconds(1))
        : volume(messenger)
        , player(std::make_shared<test::RecordingAlarmPlayer>())
    {
        auto coordinator = std::make_unique<AlarmSoundCoordinator>(
            player, std::make_shared<PlatformAlarmSystemVolumeController>([this] { return &messenger; }));
        coordinator->setRepeatTimerFactory(timers.factory());
        coordinator->playerOperationTimeout = std::chrono::milliseconds(150);
        coordinator->volumeOperationTimeout = std::chrono::milliseconds(80);
        auto created = std::make_shared<AlarmSoundService>(std::move(coordinator), hasAuthenticatedUser);
        created->checkInterval = checkInterval;
        service = &registry().put(std::move(created));
    }

    ~AlarmServiceHarness()
    {
        registry().remove<AlarmSoundService>({}, true);
    }

    // Posts a heartbeat and waits until the service has handled it.
    void beat(const QString& sn, int alarmStatus, int alarmReason = 0)
    {
        post(sn, alarmStatus, alarmReason);
        test::await(service->checkNow());
    }

    // Posts a heartbeat without waiting: several in a row arrive as one socket read does.
    static void post(const QString& sn, int alarmStatus, int alarmReason = 0)
    {
        AppEventBus::deviceHeartbeatStream.add(heartbeatOf(sn, alarmStatus, alarmReason));
    }

    void allow(const QStringList& sns)
    {
        test::await(service->replaceAllowedDeviceSns(sns, service->sessionGeneration()));
    }

    [[nodiscard]] int alarmCount() const
    {
        return static_cast<int>(service->activeAlarms.get().size());
    }

    // The published alarms' SNs, in display order.
    [[nodiscard]] QStringList alarmingSns() const
    {
        QStringList sns;
        for (const ActiveDeviceAlarm& alarm : service->activeAlarms.get()) {
            sns << alarm.sn;
        }
        return sns;
    }

    engine::BinaryMessenger messenger;
    test::ScriptedVolumeChannel volume;
    test::ManualRepeatTimers timers;
    std::shared_ptr<test::RecordingAlarmPlayer> player;
    AlarmSoundService* service = nullptr;
};

} // namespace qv::test
