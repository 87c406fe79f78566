#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "core/text_conversion.h"
#include "core/window_rules.h"
#include "engine/messenger.h"
#include "simulated_audio_system.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodReply;
using qv::runner::NativeWindow;

// A platform whose every answer a test sets; it records what the handler asked of it.
class FakePlatform : public qv::runner::NativePlatform, public qv::runner::InputMethodControl
{
public:
    // The fake plays both roles, so what the handler does to the input method lands in the same
    // object whose fields the tests set and read.
    InputMethodControl& inputMethod() override
    {
        return *this;
    }

    bool isCapsLockToggled() override
    {
        return capsLock;
    }

    // The path is recorded before the result is returned, so a call that is told to fail is
    // recorded as well. An empty list therefore proves that the handler never got this far.
    std::uint32_t protectPath(const std::u16string& path, bool isDirectory) override
    {
        protectedPaths.emplace_back(path, isDirectory);
        return protectResult;
    }

    std::uint32_t openWlan(std::unique_ptr<qv::runner::WlanSession>&) override
    {
        return 1062; // the WLAN service is not running
    }

    // An unknown code gives empty text, which is what makes the handler fall back to the "Windows
    // error N" wording.
    std::u16string systemErrorText(std::uint32_t code) override
    {
        const auto it = errorTexts.find(code);
        return it == errorTexts.end() ? std::u16string() : it->second;
    }

    std::optional<std::u16string> decodeAnsi(const std::vector<std::uint8_t>&) override
    {
        return std::nullopt;
    }

    bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) override
    {
        return a == b;
    }

    // Mirrors a window without inner focus: a null focus falls back to the top-level window.
    NativeWindow inputTarget(NativeWindow topLevel) override
    {
        return focus ? focus : topLevel;
    }

    // No value means failure, while 0 is a valid answer meaning the method was already closed. A
    // window not seen before also answers 0, because the map creates its entry on first access.
    std::optional<std::int32_t> closeInputMethod(NativeWindow target) override
    {
        if (!hasContext || failClose) {
            return std::nullopt;
        }
        const std::int32_t previous = openStatus[target];
        openStatus[target] = 0;
        return previous;
    }

    // A refused restore leaves the stored status as it was, so a test can see that nothing was
    // written.
    bool setOpenStatus(NativeWindow target, std::int32_t status) override
    {
        if (!hasContext || failRestore) {
            return false;
        }
        openStatus[target] = status;
        return true;
    }

    bool capsLock = false;
    std::uint32_t protectResult = 0;
    std::vector<std::pair<std::u16string, bool>> protectedPaths;
    // The text ends in a line break on purpose, so that the tests can show the handler trimming
    // it.
    std::map<std::uint32_t, std::u16string> errorTexts{{5, u"Access is denied.\r\n"}};
    NativeWindow focus = nullptr;
    bool hasContext = true;
    bool failClose = false;
    bool failRestore = false;
    std::map<NativeWindow, std::int32_t> openStatus;
};

// The handler behind a real messenger and the standard codec, as the application reaches it.
class NativeChannelHandlerTest : public ::testing::Test
{
protected:
    // The members are built in the order of their declaration: the guard needs the audio system,
    // and the handler needs the platform and the guard, so they must stay declared in that order.
    // The messenger comes last but already exists when this body registers the channel.
    NativeChannelHandlerTest()
        : guard(audio)
        , handler(platform, guard, &topLevel)
    {
        qv::runner::registerNativeChannel(messenger, handler);
    }

    // The count is checked as soon as invokeMethod returns, so a handler that answers later, twice
    // or not at all fails here, before the caller looks at the reply.
    MethodReply call(const std::string& method, const EncodableValue& arguments = EncodableValue())
    {
        int replies = 0;
        MethodReply reply;
        qv::engine::MethodChannel channel(messenger, qv::runner::nativeChannelName);
        channel.invokeMethod(method, arguments, [&](const MethodReply& r) {
            ++replies;
            reply = r;
        });
        EXPECT_EQ(replies, 1) << method;
        return reply;
    }

    // Entries are assigned by key, so a key given twice keeps its last value.
    static EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries)
    {
        EncodableMap result;
        for (const auto& [key, value] : entries) {
            result[EncodableValue(key)] = value;
        }
        return EncodableValue(result);
    }

    // Only the addresses of these two integers matter: they serve as distinct window handles,
    // which lets a test tell the top-level window from the focused field.
    int topLevel = 0;
    int field = 0;
    FakePlatform platform;
    qv::runner::SimulatedAudioSystem audio;
    qv::runner::AlarmVolumeGuard guard;
    qv::runner::NativeChannelHandler handler;
    qv::engine::BinaryMessenger messenger;
};

TEST_F(NativeChannelHandlerTest, NamesMatchExactlyAndOtherNamesAreNotImplemented)
{
    // The near misses differ from a real name only in case or in one space at either end, so a
    // lookup that trims or ignores case would fail here.
    for (const char* name :
         {"getcapslockstate", "getCapsLockState ", " getCapsLockState", "protectpath", "unknown", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name).kind, MethodReply::Kind::NotImplemented);
    }
    platform.capsLock = true;
    const MethodReply caps = call("getCapsLockState");
    ASSERT_EQ(caps.kind, MethodReply::Kind::Success);
    EXPECT_EQ(caps.result, EncodableValue(true));
}

TEST_F(NativeChannelHandlerTest, ChecksTheArgumentsOfProtectPathAndTheProfileKey)
{
    struct Case
    {
        const char* name;
        const char* method;
        EncodableValue arguments;
        const char* message;
    };

    // The explicit length counts the bytes: two for the drive, one backslash and two that can't
    // occur in UTF-8.
    const std::string badUtf8("C:\\\xff\xfe", 5);
    // The argument's shape and type are judged before its encoding: a wrong type or an empty
    // string gives the "requires" message, and only a non-empty string with broken bytes gives the
    // "valid UTF-8" one.
    const std::vector<Case> cases = {
        {"no arguments", "protectPath", EncodableValue(), "protectPath requires non-empty path and isDirectory"},
        {"empty path",
         "protectPath",
         map({{"path", EncodableValue("")}, {"isDirectory", EncodableValue(true)}}),
         "protectPath requires non-empty path and isDirectory"},
        {"flag missing",
         "protectPath",
         map({{"path", EncodableValue("C:\\a")}}),
         "protectPath requires non-empty path and isDirectory"},
        {"flag as text",
         "protectPath",
         map({{"path", EncodableValue("C:\\a")}, {"isDirectory", EncodableValue("true")}}),
         "protectPath requires non-empty path and isDirectory"},
        {"a list",
         "protectPath",
         EncodableValue(EncodableList{EncodableValue("C:\\a"), EncodableValue(true)}),
         "protectPath requires non-empty path and isDirectory"},
        {"path not text",
         "protectPath",
         map({{"path", EncodableValue(std::int32_t{1})}, {"isDirectory", EncodableValue(false)}}),
         "protectPath requires non-empty path and isDirectory"},
        {"bad UTF-8 path",
         "protectPath",
         map({{"path", EncodableValue(badUtf8)}, {"isDirectory", EncodableValue(false)}}),
         "path must be valid UTF-8"},
        {"no ssid", "getWifiProfilePassword", EncodableValue(), "getWifiProfilePassword requires non-empty ssid"},
        {"empty ssid",
         "getWifiProfilePassword",
         map({{"ssid", EncodableValue("")}}),
         "getWifiProfilePassword requires non-empty ssid"},
        {"ssid not text",
         "getWifiProfilePassword",
         map({{"ssid", EncodableValue(true)}}),
         "getWifiProfilePassword requires non-empty ssid"},
        {"ssid in a list",
         "getWifiProfilePassword",
         EncodableValue(EncodableList{EncodableValue("Ward")}),
         "getWifiProfilePassword requires non-empty ssid"},
        {"bad UTF-8 ssid",
         "getWifiProfilePassword",
         map({{"ssid", EncodableValue(std::string("\xc3"))}}),
         "ssid must be valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MethodReply reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.kind, MethodReply::Kind::Error);
        EXPECT_EQ(reply.error.code, "invalid_arguments");
        EXPECT_EQ(reply.error.message, std::optional<std::string>(c.message));
        EXPECT_TRUE(reply.error.details.isNull());
    }
    // This has to stand before the valid call below, which adds the first entry.
    EXPECT_TRUE(platform.protectedPaths.empty()) << "a refused call must do nothing";

    const MethodReply done =
        call("protectPath", map({{"path", EncodableValue("C:\\证书")}, {"isDirectory", EncodableValue(true)}}));
    ASSERT_EQ(done.kind, MethodReply::Kind::Success);
    EXPECT_EQ(done.result, EncodableValue(true));
    ASSERT_EQ(platform.protectedPaths.size(), 1u);
    EXPECT_EQ(platform.protectedPaths[0].first, u"C:\\证书");
}

// Code 5 has a text, so its line break is cut and the method name put in front. The other two
// codes have none and show the number. The details are 64 bits wide, so 4294967295 stays positive
// instead of turning into -1.
TEST_F(NativeChannelHandlerTest, WindowsErrorsCarryTheOperationTheTrimmedTextAndTheUnsignedCode)
{
    struct Case
    {
        std::uint32_t code;
        std::string message;
    };

    for (const Case& c : std::vector<Case>{{5, "protectPath: Access is denied."},
                                           {4294967295u, "protectPath: Windows error 4294967295"},
                                           {9999, "protectPath: Windows error 9999"}}) {
        SCOPED_TRACE(c.code);
        platform.protectResult = c.code;
        const MethodReply reply =
            call("protectPath", map({{"path", EncodableValue("/x")}, {"isDirectory", EncodableValue(false)}}));
        ASSERT_EQ(reply.kind, MethodReply::Kind::Error);
        EXPECT_EQ(reply.error.code, "windows_error");
        EXPECT_EQ(reply.error.message, std::optional<std::string>(c.message));
        EXPECT_EQ(reply.error.details, EncodableValue(static_cast<std::int64_t>(c.code)));
    }

    // A WLAN service that is not running fails every Wi-Fi method at its first step.
    const MethodReply wifi = call("listWifiProfiles");
    ASSERT_EQ(wifi.kind, MethodReply::Kind::Error);
    EXPECT_EQ(wifi.error.message, std::optional<std::string>("WlanOpenHandle: Windows error 1062"));
}

// Audio results are signed, unlike the Windows codes above: the bits 0x80004005 would read
// 2147500037 unsigned, but the details carry 2147500037 - 4294967296 = -2147467259.
TEST_F(NativeChannelHandlerTest, AudioFailuresCarryTheSignExtendedResult)
{
    audio.state().hasDevice = true;
    audio.state().failNextSet = qv::runner::hresultFail;
    const MethodReply failed = call("acquireAlarmMaximumVolume");
    ASSERT_EQ(failed.kind, MethodReply::Kind::Error);
    EXPECT_EQ(failed.error.code, "windows_audio_error");
    EXPECT_EQ(failed.error.message, std::optional<std::string>("acquireAlarmMaximumVolume"));
    EXPECT_EQ(failed.error.details, EncodableValue(std::int64_t{-2147467259}));

    // Nothing to do (1) is success with null, as is a plain success.
    for (const char* method : {"enforceAlarmMaximumVolume", "releaseAlarmMaximumVolume", "releaseAlarmMaximumVolume"}) {
        // The failed acquire above still leaves the guard acquired, so enforce and the first
        // release have work to do. The repeated release then runs with nothing held.
        SCOPED_TRACE(method);
        const MethodReply reply = call(method);
        ASSERT_EQ(reply.kind, MethodReply::Kind::Success);
        EXPECT_TRUE(reply.result.isNull());
    }

    audio.state().hasDevice = false;
    const MethodReply noDevice = call("acquireAlarmMaximumVolume");
    ASSERT_EQ(noDevice.kind, MethodReply::Kind::Error);
    EXPECT_EQ(noDevice.error.details, EncodableValue(std::int64_t{-2147023728}));
}

TEST_F(NativeChannelHandlerTest, InputModeRestoresWhatTheFirstSwitchFound)
{
    // std::get throws when the reply holds no bool, so an error or a null result ends the test
    // instead of passing as false.
    const auto boolean = [this](const char* method) {
        const MethodReply reply = call(method);
        EXPECT_EQ(reply.kind, MethodReply::Kind::Success);
        return std::get<bool>(reply.result);
    };
    // The focused field differs from the top-level window, so a status changed under this key
    // shows that the handler asked for the input target.
    platform.focus = &field;
    platform.openStatus[&field] = 1;

    EXPECT_TRUE(boolean("restoreInputMode")) << "nothing to restore";
    EXPECT_EQ(platform.openStatus[&field], 1);

    // The first switch closes the method and saves the 1 it found. The second finds 0, and saving
    // that would make the restore write 0 and leave the user's input method closed.
    EXPECT_TRUE(boolean("setAsciiInputMode"));
    EXPECT_TRUE(boolean("setAsciiInputMode")) << "the second switch finds the method closed";
    EXPECT_EQ(platform.openStatus[&field], 0);
    EXPECT_TRUE(boolean("restoreInputMode"));
    EXPECT_EQ(platform.openStatus[&field], 1) << "the status before the first switch is back";
    // The state was cleared by the restore before, so this one has nothing to write and still
    // answers true.
    EXPECT_TRUE(boolean("restoreInputMode"));
    EXPECT_FALSE(handler.savedImeState().saved);

    // A failed restore keeps the state, so the next one tries again.
    EXPECT_TRUE(boolean("setAsciiInputMode"));
    platform.failRestore = true;
    EXPECT_FALSE(boolean("restoreInputMode"));
    EXPECT_TRUE(handler.savedImeState().saved);
    EXPECT_EQ(platform.openStatus[&field], 0);
    platform.failRestore = false;
    EXPECT_TRUE(boolean("restoreInputMode"));
    EXPECT_EQ(platform.openStatus[&field], 1);

    // Without focus in the window the top-level window's own context is used.
    platform.focus = nullptr;
    platform.openStatus[&topLevel] = 1;
    EXPECT_TRUE(boolean("setAsciiInputMode"));
    EXPECT_EQ(handler.savedImeState().window, &topLevel);
    // This restore also clears the saved state, so the last check of the test shows that the
    // failed switches saved nothing.
    EXPECT_TRUE(boolean("restoreInputMode"));

    // No input context, or a failed close: false, nothing saved.
    platform.hasContext = false;
    EXPECT_FALSE(boolean("setAsciiInputMode"));
    platform.hasContext = true;
    platform.failClose = true;
    EXPECT_FALSE(boolean("setAsciiInputMode"));
    EXPECT_FALSE(handler.savedImeState().saved);
}

// The handler is called directly, with no messenger between. The fake would answer a close on a
// null window with 0, a success, so the false has to come from the handler's own check for a
// window.
TEST(NativeChannelWithoutWindow, InputModeAnswersFalse)
{
    FakePlatform platform;
    qv::runner::SimulatedAudioSystem audio;
    qv::runner::AlarmVolumeGuard guard(audio);
    qv::runner::NativeChannelHandler handler(platform, guard, nullptr);
    qv::engine::MethodResult result([](const qv::engine::EncodableBytes& bytes) {
        const MethodReply reply = qv::engine::StandardCodec::decodeReply(bytes);
        EXPECT_EQ(reply.result, EncodableValue(false));
    });
    handler.handle({"setAsciiInputMode", EncodableValue()}, result);
    // The expectation inside the callback runs only if a reply is sent, so this line catches a
    // handler that stays silent.
    EXPECT_TRUE(result.isAnswered());
}

// One guard and one audio state run through all the steps, and each step starts from the levels
// the one before left behind. Moving or removing a step changes what the later ones must expect.
TEST(AlarmVolumeGuard, RaisesHoldsAndRestoresTheEndpointAndTheOwnSession)
{
    using qv::runner::hresultFalse;
    using qv::runner::hresultOk;
    qv::runner::SimulatedAudioSystem audio;
    // A reference, so what a step changes here is what the guard sees on its next call.
    auto& state = audio.state();
    qv::runner::AlarmVolumeGuard guard(audio);

    // The change in before comes first, then the operation, and then its result and all four
    // levels are compared, so a step also proves what the guard left alone.
    struct Step
    {
        const char* name;
        std::function<void()> before;
        qv::runner::HResult (qv::runner::AlarmVolumeGuard::*operation)();
        qv::runner::HResult expected;
        float endpointLevel;
        bool endpointMuted;
        float sessionLevel;
        bool sessionMuted;
    };

    using G = qv::runner::AlarmVolumeGuard;
    const std::vector<Step> steps = {
        {"release without acquire changes nothing",
         [&] {
             // These are the levels that the first acquire and the later enforce save: 0.3 and
             // 0.5, both muted, come back when the guard is released. With no own session yet,
             // acquire raises the endpoint only and the session stays at 0.5.
             state.endpoint = {0.3f, true};
             state.session = {0.5f, true};
             state.hasOwnSession = false;
         },
         &G::release,
         hresultOk,
         0.3f,
         true,
         0.5f,
         true},
        {"enforce without acquire changes nothing", [] {}, &G::enforce, hresultFalse, 0.3f, true, 0.5f, true},
        {"acquire before any sound: the endpoint alone", [] {}, &G::acquire, hresultOk, 1.0f, false, 0.5f, true},
        {"the user lowers the volume, enforce raises it and finds the session",
         [&] {
             // The lowered 0.1 must not replace the saved 0.3. The session shows up only now, so
             // enforce has to save its 0.5 and mute before raising it, or release could not bring
             // them back.
             state.endpoint = {0.1f, true};
             state.hasOwnSession = true;
         },
         &G::enforce,
         hresultOk,
         1.0f,
         false,
         1.0f,
         false},
        {"a second acquire keeps the first saved levels",
         [&] { state.endpoint.level = 0.7f; },
         &G::acquire,
         hresultOk,
         1.0f,
         false,
         1.0f,
         false},
        {"release restores both", [] {}, &G::release, hresultOk, 0.3f, true, 0.5f, true},
        {"a second release changes nothing",
         [&] {
             // With nothing held, release must not write the old 0.3 again. The 0.4 set here is
             // also what the next acquire saves.
             state.endpoint = {0.4f, false};
         },
         &G::release,
         hresultOk,
         0.4f,
         false,
         0.5f,
         true},
        {"a failing raise keeps the guard acquired",
         [&] { state.failNextSet = qv::runner::hresultFail; },
         &G::acquire,
         qv::runner::hresultFail,
         0.4f,
         false,
         0.5f,
         true},
        {"so release still restores (mute already as saved)",
         [&] {
             // The saved 0.4 comes back although the raise had failed. Mute is already false as
             // saved, and the result is then hresultFalse instead of hresultOk, which is still no
             // failure.
             state.endpoint = {0.9f, false};
         },
         &G::release,
         hresultFalse,
         0.4f,
         false,
         0.5f,
         true},
        {"no playback device: acquire fails and holds nothing",
         [&] { state.hasDevice = false; },
         &G::acquire,
         qv::runner::hresultNotFound,
         0.4f,
         false,
         0.5f,
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        EXPECT_EQ((guard.*step.operation)(), step.expected);
        EXPECT_FLOAT_EQ(state.endpoint.level, step.endpointLevel);
        EXPECT_EQ(state.endpoint.muted, step.endpointMuted);
        EXPECT_FLOAT_EQ(state.session.level, step.sessionLevel);
        EXPECT_EQ(state.session.muted, step.sessionMuted);
    }
    // Without a device there was nothing to save, so this failed acquire leaves the guard free,
    // unlike the failed raise earlier.
    EXPECT_FALSE(guard.isAcquired());
}

TEST(WindowRules, ScalesTheFirstRectangleAndPicksTheTitleBarTheme)
{
    using qv::runner::WindowRect;
    EXPECT_EQ(qv::runner::scaledWindowRect(96, 10, 10, 1440, 900), (WindowRect{10, 10, 1440, 900}));
    // Each number is multiplied by dpi / 96 and the fraction dropped: at 120 the offset 10 becomes
    // 12.5 and then 12, and at 168 it becomes 17.5 and then 17. Rounding to nearest would give 13
    // and 18.
    EXPECT_EQ(qv::runner::scaledWindowRect(120, 10, 10, 1440, 900), (WindowRect{12, 12, 1800, 1125}));
    EXPECT_EQ(qv::runner::scaledWindowRect(144, 10, 10, 1440, 900), (WindowRect{15, 15, 2160, 1350}));
    EXPECT_EQ(qv::runner::scaledWindowRect(168, 10, 10, 1440, 900), (WindowRect{17, 17, 2520, 1575}));

    // Zero means dark and any other number light, so 7 counts like 1. No value gives no answer,
    // which the caller can tell apart from light.
    EXPECT_EQ(qv::runner::darkTitleBar(0u), std::optional<bool>(true));
    EXPECT_EQ(qv::runner::darkTitleBar(1u), std::optional<bool>(false));
    EXPECT_EQ(qv::runner::darkTitleBar(7u), std::optional<bool>(false));
    EXPECT_EQ(qv::runner::darkTitleBar(std::nullopt), std::nullopt);
}

TEST(TextConversion, StrictAndLenientFormsOfUtf16AndUtf8)
{
    // The literal is split because b is a hex digit: written in one piece, the escape would
    // swallow it. The UTF-8 literal below is split for the same reason.
    const std::u16string lone = u"a\xD800"
                                u"b";
    // One unpaired surrogate makes the strict form drop the whole text, while the lenient form
    // replaces just that unit with U+FFFD, the bytes EF BF BD. An empty strict result can thus
    // mean either damaged or empty input.
    EXPECT_EQ(qv::runner::utf16ToUtf8Strict(lone), "") << "a damaged argument arrives empty";
    EXPECT_EQ(qv::runner::utf16ToUtf8Lenient(lone),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(qv::runner::utf16ToUtf8Strict(u"--update-session-id=病区😀"), "--update-session-id=病区😀");
    EXPECT_EQ(qv::runner::utf16ToUtf8Strict(u""), "");

    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };

    // The invalid cases would yield a character if only the bits were read: C0 AF gives a slash,
    // ED A0 80 the surrogate D800 and F4 90 80 80 the value 110000 hex, one past the limit. The
    // cut one holds two bytes of a three-byte character.
    for (const Case& c : std::vector<Case>{{"empty", "", true},
                                           {"Chinese and emoji", "病区😀", true},
                                           {"cut short", "\xe7\x97", false},
                                           {"overlong slash", "\xc0\xaf", false},
                                           {"encoded surrogate", "\xed\xa0\x80", false},
                                           {"past U+10FFFF", "\xf4\x90\x80\x80", false},
                                           {"stray continuation", "\x80", false}}) {
        SCOPED_TRACE(c.name);
        // The optional keeps empty input, which is valid, apart from a refusal. Valid text must
        // also come back byte for byte, so nothing is replaced on the way.
        const auto text = qv::runner::utf8ToUtf16Strict(c.bytes);
        EXPECT_EQ(text.has_value(), c.valid);
        if (text) {
            EXPECT_EQ(qv::runner::utf16ToUtf8Strict(*text), c.bytes);
        }
    }
}

} // namespace
