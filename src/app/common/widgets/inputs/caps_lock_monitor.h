#pragma once

#include "toolkit/observable.h"

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

class CapsLockProbe;

// Whether caps lock is on, for the password fields. Tracks only while held (acquire ... release):
// then it reads the probe every poll interval while the application is active, at every key event
// and at every focus change, one read at a time.
class CapsLockMonitor : public QObject
{
    Q_OBJECT

public:
    // One per application, made at first use with the platform's probe; owned by the application.
    [[nodiscard]] static CapsLockMonitor& instance();

    // nullptr: the runner's answer over the native channel.
    explicit CapsLockMonitor(std::shared_ptr<CapsLockProbe> probe = nullptr, QObject* parent = nullptr);

    // True while caps lock is on; listeners hear only changes. Keeps its last value after the
    // last release.
    [[nodiscard]] const Observable<bool>& value() const
    {
        return m_value;
    }

    [[nodiscard]] bool isOn() const
    {
        return m_value.get();
    }

    // Every release pairs with an earlier acquire; tracking runs from the first acquire to the
    // matching last release.
    void acquire();
    void release();

    // Starts a read unless one is running, nobody holds the monitor or the application is not
    // active.
    void refresh();

    // The application went to the background or came back: no polling while inactive.
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    [[nodiscard]] int holders() const
    {
        return m_holders;
    }

    [[nodiscard]] bool isPolling() const
    {
        return m_pollTimer.isActive();
    }

    [[nodiscard]] bool isReadInFlight() const
    {
        return m_readInFlight;
    }

    void setProbe(std::shared_ptr<CapsLockProbe> probe);

    std::chrono::milliseconds pollInterval{250};
    // A read not answered by then counts as "unknown"; its late answer is ignored.
    std::chrono::milliseconds readTimeout{1000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startTimer();
    QCoro::Task<> readState(std::uint64_t generation, std::shared_ptr<bool> settled);
    void finishRead(std::uint64_t generation, std::optional<bool> state);

    std::shared_ptr<CapsLockProbe> m_probe;
    Observable<bool> m_value{false};
    int m_holders = 0;
    std::uint64_t m_generation = 0;
    bool m_readInFlight = false;
    bool m_appActive = true;
    QTimer m_pollTimer;
    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace qv
