/*
 * Supplies a scripted data source, a recording command port and a simple parser, and a harness
 * that builds a display controller around them. Frames and statuses are pushed in by hand,
 * commands are noted by name, and toasts and token requests are collected. The fake clock is set
 * before the controller is built, and its hooks are installed right after. Advancing the harness
 * fires due timers and then drains the event loop, so assertions see the finished result.
 */
#pragma once

#include "fake_idle_timers.h"
#include "pages/ecg_display/controller/ecg_display_controller.h"
#include "scoped_clock.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <vector>

namespace qv::test {

// A data source the test drives: starts succeed unless scripted to fail, frames and statuses are
// emitted by hand.
class ScriptedSource : public EcgPreviewDataSource
{
public:
    QCoro::Task<> start() override
    {
        // Counted before the script is consulted, so failed attempts count too. Each start uses up
        // one entry, and with none left it succeeds.
        ++starts;
        if (!startFailures.empty()) {
            const bool fail = startFailures.front();
            startFailures.pop_front();
            if (fail) {
                // Thrown before the connected flag is set. Inside a coroutine the error is kept in
                // the task and reaches whoever awaits it.
                throw StateError(QStringLiteral("join refused"));
            }
        }
        connected = true;
        co_return;
    }

    QCoro::Task<> stop() override
    {
        ++stops;
        connected = false;
        co_return;
    }

    QCoro::Task<> dispose() override
    {
        ++disposals;
        connected = false;
        // The count and the disconnect are visible before the gate, so a test can observe a
        // disposal that has begun but not finished.
        co_await disposeGate.wait();
    }

    BroadcastStream<EcgPreviewRawFrame>& frames() override
    {
        return framesStream;
    }

    BroadcastStream<QString>& statuses() override
    {
        return statusStream;
    }

    BroadcastStream<EcgPreviewSourceError>& errors() override
    {
        return errorStream;
    }

    [[nodiscard]] bool isConnected() const override
    {
        return connected;
    }

    void frame(std::int64_t id)
    {
        // The bytes stay empty because IdParser reads nothing but the id.
        framesStream.add(EcgPreviewRawFrame{id, QByteArray(), std::nullopt});
    }

    BroadcastStream<EcgPreviewRawFrame> framesStream;
    BroadcastStream<QString> statusStream;
    BroadcastStream<EcgPreviewSourceError> errorStream;
    std::deque<bool> startFailures; // true: that start fails
    // Starts completed, so disposal passes straight through. A test that wants it to hang assigns
    // a fresh, uncompleted one.
    Completion<void> disposeGate = [] {
        Completion<void> open;
        open.complete();
        return open;
    }();
    bool connected = false;
    int starts = 0;
    int stops = 0;
    int disposals = 0;
};

// Records every command; a command named in `failures` throws that error.
class RecordingPort : public EcgPreviewCommandPort
{
public:
    QCoro::Task<> startPreview(EcgPreviewContext context) override
    {
        return run(QStringLiteral("startPreview"), std::move(context));
    }

    QCoro::Task<> stopPreview(EcgPreviewContext context) override
    {
        return run(QStringLiteral("stopPreview"), std::move(context));
    }

    QCoro::Task<> startRecording(EcgPreviewContext context) override
    {
        return run(QStringLiteral("startRecording"), std::move(context));
    }

    QCoro::Task<> stopRecording(EcgPreviewContext context) override
    {
        return run(QStringLiteral("stopRecording"), std::move(context));
    }

    QCoro::Task<> startImpedanceTest(EcgPreviewContext context) override
    {
        return run(QStringLiteral("startImpedanceTest"), std::move(context));
    }

    QCoro::Task<> readDeviceInfo(EcgPreviewContext context) override
    {
        return run(QStringLiteral("readDeviceInfo"), std::move(context));
    }

    QCoro::Task<> syncRtc(EcgPreviewContext context) override
    {
        return run(QStringLiteral("syncRtc"), std::move(context));
    }

    [[nodiscard]] int count(const QString& name) const
    {
        return static_cast<int>(std::count(sent.begin(), sent.end(), name));
    }

    std::vector<QString> sent;
    std::vector<EcgPreviewContext> contexts;
    // An entry is not used up: the named command keeps failing until the test removes it.
    std::map<QString, std::exception_ptr> failures;

private:
    // The arguments are taken by value so that the coroutine owns them.
    QCoro::Task<> run(QString name, EcgPreviewContext context)
    {
        // Recorded before the failure lookup, so a command that throws is still counted as sent.
        sent.push_back(name);
        contexts.push_back(std::move(context));
        if (const auto it = failures.find(name); it != failures.end()) {
            std::rethrow_exception(it->second);
        }
        co_return;
    }
};

// Rows of 16 channels from the frame id: channel c of row r holds id + r (+ c/100), and the package
// index is the frame id, so the pipeline's gap logic follows the ids the test sends.
class IdParser : public EcgPreviewFrameParser
{
public:
    explicit IdParser(std::size_t rows = 100)
        : m_rows(rows)
    {
    }

    [[nodiscard]] DisplayDataBio parse(const EcgPreviewRawFrame& frame) const override
    {
        ++parsed;
        DisplayDataBio block;
        block.values.assign(m_rows * 16, 0.0);
        for (std::size_t r = 0; r < m_rows; ++r) {
            for (std::size_t c = 0; c < 16; ++c) {
                // The value is the channel plus a thousandth of the row: channel 3 of row 5 holds
                // 3.005. The frame id does not enter the values; it goes into the counter below.
                block.values[r * 16 + c] = static_cast<double>(c) + 0.001 * static_cast<double>(r);
            }
        }
        block.frameCounter = static_cast<std::uint32_t>(frame.frameId);
        return block;
    }

    // Mutable because parse is const and still has to count its calls.
    mutable int parsed = 0;

private:
    std::size_t m_rows;
};

inline DeviceModel previewDevice(const QString& sn = QStringLiteral("SN-1"), bool alive = true)
{
    DeviceModel device;
    device.id = 7;
    device.deviceNumber = sn;
    device.displayName = QStringLiteral("Bed 7");
    device.alive = alive;
    return device;
}

inline void settle()
{
    // Handling one event can queue another, as when a coroutine resumes, so the loop is drained
    // repeatedly. It does not move the fake clock.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

// A controller over a scripted source and port, its timers and clock under the test's control, a
// token reply the test sets, and the toasts it showed.
struct PreviewHarness
{
    explicit PreviewHarness(EcgDisplayControllerOptions options = {}, DeviceModel device = previewDevice())
    {
        timers.clock.setNow(DateTime::fromMicrosSinceEpoch(std::int64_t{1'700'000'000} * 1'000'000));
        // A test's own source, port or parser wins. The harness member of that kind is then not
        // connected to the controller and records nothing.
        if (!options.dataSource) {
            options.dataSource = source;
        }
        if (!options.commandPort) {
            options.commandPort = port;
        }
        if (!options.frameParser) {
            options.frameParser = parser;
        }
        controller = std::make_unique<EcgDisplayController>(std::move(device), std::move(options));
        controller->setTimerFactory(timers.factory());
        controller->setApiOnlineProbe([this] { return apiOnline; });
        controller->setErrorToast([this](const QString& text) { toasts.push_back(text); });
        controller->setTokenRequest([this](QString sn) -> QCoro::Task<nlohmann::ordered_json> {
            // Counted and timed before the outcome is chosen, so failed requests show up as well.
            // A set failure comes first, then a token lifetime, then the fixed reply.
            ++tokenRequests;
            tokenRequestTimes.push_back(timers.clock.monotonic());
            requestedSns.push_back(sn);
            if (tokenFailure) {
                std::rethrow_exception(tokenFailure);
            }
            if (tokenLifetime) {
                nlohmann::ordered_json data = {{"token", "tok-1"},
                                               {"expireAtUnix", nowUnix() + tokenLifetime->count()}};
                co_return nlohmann::ordered_json{{"code", 0}, {"data", data}};
            }
            co_return tokenReply;
        });
    }

    // A token valid for the given time from now.
    void replyWithToken(std::chrono::seconds lifetime = std::chrono::minutes(10))
    {
        // A failure takes precedence over a lifetime, so it has to be cleared for the token to be
        // handed out.
        tokenFailure = nullptr;
        tokenLifetime = lifetime;
    }

    [[nodiscard]] std::int64_t nowUnix() const
    {
        return timers.clock.now().msecsSinceEpoch() / 1000;
    }

    void advance(std::chrono::microseconds by)
    {
        timers.advance(by);
        // Fired timers may resume coroutines through the event loop, and their effects have to
        // land before the test looks.
        settle();
    }

    [[nodiscard]] QString status() const
    {
        return controller->state().connectionStatus.get();
    }

    FakeTimers timers;
    // Refers to the clock inside the timers, so it must be declared after them.
    ScopedClock scopedClock{timers.clock};
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
    std::shared_ptr<IdParser> parser = std::make_shared<IdParser>();
    bool apiOnline = true;
    nlohmann::ordered_json tokenReply;
    std::exception_ptr tokenFailure;
    // Set: every request gets a fresh token valid this long from the moment it is asked.
    std::optional<std::chrono::seconds> tokenLifetime;
    int tokenRequests = 0;
    std::vector<std::chrono::microseconds> tokenRequestTimes;
    std::vector<QString> requestedSns;
    std::vector<QString> toasts;
    // Declared last so that it is destroyed first, while the clock, source, port and the vectors
    // its callbacks write to still exist.
    std::unique_ptr<EcgDisplayController> controller;
};

} // namespace qv::test
