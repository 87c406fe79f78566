#include "common/services/windows_native_service.h"
#include "common/widgets/inputs/ascii_input_mode.h"
#include "common/widgets/inputs/caps_lock_monitor.h"
#include "engine/messenger.h"
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::NativeChannelException;
using qv::WindowsNativeService;
using qv::engine::EncodableList;
using qv::engine::EncodableValue;
using qv::engine::MethodCall;
using qv::engine::MethodResult;

// The runner's side as a script: per method, what it answers. A method without an entry is not
// implemented; "hold" keeps the call unanswered.
class ScriptedRunner
{
public:
    using Answer = std::function<void(const MethodCall&, MethodResult&)>;

    explicit ScriptedRunner(qv::engine::BinaryMessenger& messenger)
        : m_channel(messenger, WindowsNativeService::channelName)
    {
        m_channel.setMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResult> result) {
            calls.push_back(call);
            const auto it = answers.find(call.method);
            if (it == answers.end()) {
                result->notImplemented();
                return;
            }
            if (!it->second) {
                held.push_back(result);
                return;
            }
            it->second(call, *result);
        });
    }

    static Answer success(EncodableValue value)
    {
        return [value](const MethodCall&, MethodResult& result) { result.success(value); };
    }

    static Answer error(std::string code)
    {
        return [code](const MethodCall&, MethodResult& result) { result.error(code, std::string("refused")); };
    }

    [[nodiscard]] int count(const std::string& method) const
    {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const MethodCall& call) { return call.method == method; }));
    }

    std::map<std::string, Answer> answers;
    std::vector<MethodCall> calls;
    std::vector<std::shared_ptr<MethodResult>> held;

private:
    qv::engine::MethodChannel m_channel;
};

class WindowsNativeServiceTest : public ::testing::Test
{
protected:
    WindowsNativeServiceTest()
    {
        WindowsNativeService::setMessenger(&messenger);
    }

    ~WindowsNativeServiceTest() override
    {
        WindowsNativeService::setMessenger(nullptr);
    }

    qv::engine::BinaryMessenger messenger;
    ScriptedRunner runner{messenger};
};

template <typename T>
std::optional<NativeChannelException> nativeFailureOf(QCoro::Task<T> task)
{
    try {
        qv::test::await(std::move(task));
    } catch (const NativeChannelException& error) {
        return error;
    }
    return std::nullopt;
}

TEST_F(WindowsNativeServiceTest, ReadsResultsByEachOperationsRule)
{
    runner.answers["getCurrentWifiSsid"] = ScriptedRunner::success(EncodableValue("  "));
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCurrentWifiSsid()), std::nullopt);
    runner.answers["getCurrentWifiSsid"] = ScriptedRunner::success(EncodableValue(" 病房-5G "));
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCurrentWifiSsid()), QStringLiteral("病房-5G"));
    runner.answers["getCurrentWifiSsid"] = ScriptedRunner::success(EncodableValue());
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCurrentWifiSsid()), std::nullopt);

    runner.answers["getWifiProfilePassword"] = ScriptedRunner::success(EncodableValue());
    EXPECT_EQ(qv::test::await(WindowsNativeService::getWifiProfilePassword("ward")), QString());
    const MethodCall& asked = runner.calls.back();
    EXPECT_EQ(*qv::engine::findKey(asked.arguments, "ssid"), EncodableValue("ward"));

    runner.answers["listWifiProfiles"] = ScriptedRunner::success(EncodableValue());
    EXPECT_EQ(qv::test::await(WindowsNativeService::listWifiProfiles()), QStringList());
    runner.answers["listWifiProfiles"] =
        ScriptedRunner::success(EncodableValue(EncodableList{EncodableValue("a"), EncodableValue("b")}));
    EXPECT_EQ(qv::test::await(WindowsNativeService::listWifiProfiles()), (QStringList{"a", "b"}));

    runner.answers["setAsciiInputMode"] = ScriptedRunner::success(EncodableValue(true));
    EXPECT_TRUE(qv::test::await(WindowsNativeService::setAsciiInputMode()));
    runner.answers["restoreInputMode"] = ScriptedRunner::success(EncodableValue());
    EXPECT_FALSE(qv::test::await(WindowsNativeService::restoreInputMode()));

    runner.answers["getCapsLockState"] = ScriptedRunner::success(EncodableValue(true));
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCapsLockState()), true);
    runner.answers["getCapsLockState"] = ScriptedRunner::success(EncodableValue());
    EXPECT_EQ(qv::test::await(WindowsNativeService::getCapsLockState()), std::nullopt);

    runner.answers["protectPath"] = ScriptedRunner::success(EncodableValue());
    qv::test::await(WindowsNativeService::protectPath("/data/certs", true));
    const MethodCall& protect = runner.calls.back();
    EXPECT_EQ(*qv::engine::findKey(protect.arguments, "path"), EncodableValue("/data/certs"));
    EXPECT_EQ(*qv::engine::findKey(protect.arguments, "isDirectory"), EncodableValue(true));
}

TEST_F(WindowsNativeServiceTest, PassesFailuresOnOrSwallowsThemPerOperation)
{
    struct Case
    {
        const char* name;
        std::optional<ScriptedRunner::Answer> answer; // nullopt: not implemented
        bool withoutHandler = false;
        NativeChannelException::Kind kind;
    };

    const std::vector<Case> cases = {
        {"error reply", ScriptedRunner::error("windows_error"), false, NativeChannelException::Kind::ErrorReply},
        {"not implemented", std::nullopt, false, NativeChannelException::Kind::NotImplemented},
        {"no handler on the channel", std::nullopt, true, NativeChannelException::Kind::NotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.answers.clear();
        if (c.answer) {
            for (const char* method : {"protectPath",
                                       "listWifiProfiles",
                                       "getCurrentWifiSsid",
                                       "getWifiProfilePassword",
                                       "setAsciiInputMode",
                                       "restoreInputMode",
                                       "getCapsLockState"}) {
                runner.answers[method] = *c.answer;
            }
        }
        if (c.withoutHandler) {
            messenger.setMessageHandler(WindowsNativeService::channelName, {});
        }

        // Passed on, with the runner's code.
        for (const auto& failure : {nativeFailureOf(WindowsNativeService::protectPath("/x", false)),
                                    nativeFailureOf(WindowsNativeService::listWifiProfiles()),
                                    nativeFailureOf(WindowsNativeService::getCurrentWifiSsid()),
                                    nativeFailureOf(WindowsNativeService::getWifiProfilePassword("x"))}) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind(), c.kind);
            if (c.kind == NativeChannelException::Kind::ErrorReply) {
                EXPECT_EQ(failure->code(), "windows_error");
            }
        }
        // Swallowed: the input mode and caps lock never fail their callers.
        EXPECT_FALSE(qv::test::await(WindowsNativeService::setAsciiInputMode()));
        EXPECT_FALSE(qv::test::await(WindowsNativeService::restoreInputMode()));
        EXPECT_EQ(qv::test::await(WindowsNativeService::getCapsLockState()), std::nullopt);
    }

    WindowsNativeService::setMessenger(nullptr);
    const auto noChannel = nativeFailureOf(WindowsNativeService::protectPath("/x", false));
    ASSERT_TRUE(noChannel.has_value());
    EXPECT_EQ(noChannel->kind(), NativeChannelException::Kind::ChannelUnavailable);
}

TEST_F(WindowsNativeServiceTest, ACallTheRunnerDropsUnansweredFailsInsteadOfHanging)
{
    runner.answers["protectPath"] = [](const MethodCall&, MethodResult&) {};
    const auto failure = nativeFailureOf(WindowsNativeService::protectPath("/x", false));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), NativeChannelException::Kind::ChannelUnavailable);
}

TEST_F(WindowsNativeServiceTest, AnUnansweredCapsLockReadFreesTheMonitorAfterItsTimeout)
{
    runner.answers["getCapsLockState"] = nullptr; // held, never answered
    qv::CapsLockMonitor monitor;
    monitor.pollInterval = std::chrono::hours(1);
    monitor.readTimeout = std::chrono::milliseconds(50);
    monitor.acquire();
    monitor.didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(runner.count("getCapsLockState"), 1);
    EXPECT_TRUE(monitor.isReadInFlight());
    monitor.refresh();
    EXPECT_EQ(runner.count("getCapsLockState"), 1) << "one read at a time";

    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isReadInFlight(); }, std::chrono::seconds(2)));
    runner.answers["getCapsLockState"] = ScriptedRunner::success(EncodableValue(true));
    monitor.refresh();
    ASSERT_TRUE(qv::test::waitUntil([&] { return monitor.isOn(); }));
    EXPECT_EQ(runner.count("getCapsLockState"), 2);

    // The late answer of the first read changes nothing.
    runner.held.front()->success(EncodableValue(false));
    QApplication::processEvents();
    EXPECT_TRUE(monitor.isOn());
    monitor.release();
}

TEST_F(WindowsNativeServiceTest, TwoPasswordSuffixesTrackUntilTheLastOneGoes)
{
    runner.answers["getCapsLockState"] = ScriptedRunner::success(EncodableValue(false));
    qv::CapsLockMonitor monitor;
    monitor.pollInterval = std::chrono::hours(1);
    monitor.acquire();
    monitor.didChangeAppLifecycleState(Qt::ApplicationActive);
    monitor.acquire();
    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isReadInFlight(); }));
    monitor.release();
    EXPECT_TRUE(monitor.isPolling());
    const int before = runner.count("getCapsLockState");
    monitor.refresh();
    EXPECT_EQ(runner.count("getCapsLockState"), before + 1);
    ASSERT_TRUE(qv::test::waitUntil([&] { return !monitor.isReadInFlight(); }));
    monitor.release();
    EXPECT_FALSE(monitor.isPolling());
    monitor.refresh();
    EXPECT_EQ(runner.count("getCapsLockState"), before + 1);
}

TEST_F(WindowsNativeServiceTest, FocusFromOnePasswordToAnotherInOneEventAsksTheRunnerOnceForTheSecond)
{
    runner.answers["setAsciiInputMode"] = ScriptedRunner::success(EncodableValue(true));
    runner.answers["restoreInputMode"] = ScriptedRunner::success(EncodableValue(true));
    qv::AsciiInputMode::setSwitcher(nullptr); // the channel-backed switch
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* passwordA = new QLineEdit(&window);
    auto* passwordB = new QLineEdit(&window);
    auto* plain = new QLineEdit(&window);
    for (auto* field : {passwordA, passwordB, plain}) {
        layout->addWidget(field);
    }
    auto* modeA = new qv::AsciiInputMode(passwordA, true);
    auto* modeB = new qv::AsciiInputMode(passwordB, true);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    };

    passwordA->setFocus();
    passwordB->setFocus();
    settle();
    EXPECT_EQ(runner.count("setAsciiInputMode"), 1);
    EXPECT_EQ(runner.count("restoreInputMode"), 0);
    EXPECT_TRUE(modeB->isActiveOwner());
    EXPECT_FALSE(modeA->isActiveOwner());

    plain->setFocus();
    settle();
    EXPECT_EQ(runner.count("restoreInputMode"), 1);
    EXPECT_EQ(runner.count("setAsciiInputMode"), 1);
}

} // namespace
