/*
 * Turns calls on the runner's native channel into coroutines. The public operations go through
 * invoke, which lets send deliver the call and converts an error or not-implemented reply into a
 * NativeChannelException; the operation then picks the type it expects out of the result. send
 * waits on a gate that is opened either by the reply or by the destruction of the last copy of the
 * reply callback. setMessenger has to supply a messenger before the first call, since all calls
 * share that one pointer.
 */
#include "windows_native_service.h"

#include "engine/messenger.h"
#include "toolkit/gate.h"
#include "toolkit/utf8.h"

#include <memory>
#include <string>
#include <utility>

namespace qv {

namespace {

// Borrowed, never deleted here. It is read when a call starts, so resetting it to null makes later
// calls fail but does not release those already waiting.
engine::BinaryMessenger* s_messenger = nullptr;

// An error reply with code "windows_error" and text "denied" reads "native method protectPath
// failed: windows_error: denied"; without a text the last colon goes too. The strings are passed
// to one arg() call, so a "%1" inside the runner's text is not replaced again.
QString describe(NativeChannelException::Kind kind, const QString& method, const QString& code, const QString& text)
{
    switch (kind) {
    case NativeChannelException::Kind::ErrorReply:
        return QStringLiteral("native method %1 failed: %2%3")
            .arg(method, code, text.isEmpty() ? QString() : QStringLiteral(": ") + text);
    case NativeChannelException::Kind::NotImplemented:
        return QStringLiteral("native method %1 is not implemented").arg(method);
    case NativeChannelException::Kind::ChannelUnavailable:
        break;
    }
    return QStringLiteral("native method %1: channel unavailable%2")
        .arg(method, text.isEmpty() ? QString() : QStringLiteral(": ") + text);
}

// One call in flight. The reply callback may run at once, later, or never: when the runner drops
// the call unanswered, the last copy of the callback goes and the waiter is released with a
// failure, so an unanswered call holds no coroutine frame.
struct PendingCall
{
    Gate answered;
    // Still empty once the gate is open means that the call was dropped without an answer.
    std::optional<engine::MethodReply> reply;
};

struct ReplyGuard
{
    explicit ReplyGuard(std::shared_ptr<PendingCall> call)
        : pending(std::move(call))
    {
    }

    // A copy would open the gate as soon as it was destroyed, while the real callback could still
    // be waiting for its reply.
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    std::shared_ptr<PendingCall> pending;

    ~ReplyGuard()
    {
        pending->answered.open();
    }
};

QCoro::Task<engine::MethodReply> send(QString method, engine::EncodableValue arguments)
{
    if (!s_messenger) {
        throw NativeChannelException(NativeChannelException::Kind::ChannelUnavailable, method, {}, {});
    }
    // Held by this frame as well as by the callback, so the reply can still be read after the
    // callback is gone.
    auto pending = std::make_shared<PendingCall>();
    {
        // The inner scope matters: this local reference must be gone before the wait below. If the
        // suspended frame still held the guard, dropping the callback would not run its destructor
        // and an unanswered call would wait forever.
        auto guard = std::make_shared<ReplyGuard>(pending);
        engine::MethodChannel channel(*s_messenger, WindowsNativeService::channelName);
        channel.invokeMethod(toUtf8(method), arguments, [guard](const engine::MethodReply& reply) {
            // The first reply counts; a repeated one must not replace it.
            if (!guard->pending->reply) {
                guard->pending->reply = reply;
            }
            guard->pending->answered.open();
        });
    }
    co_await pending->answered.wait();
    if (!pending->reply) {
        throw NativeChannelException(
            NativeChannelException::Kind::ChannelUnavailable, method, {}, QStringLiteral("dropped unanswered"));
    }
    engine::MethodReply reply = *pending->reply;
    co_return reply;
}

// Null for a missing value as well as for one of another type, so callers need a single check. The
// pointer leads into the given value, which is why callers keep the result in a local variable
// while they use it.
template <typename T>
const T* resultAs(const engine::EncodableValue& value)
{
    return std::get_if<T>(&value);
}

} // namespace

// The base class is initialized before the members, so describe still sees the full strings that
// are moved away afterwards.
NativeChannelException::NativeChannelException(Kind kind, QString method, QString code, QString message)
    : Exception(describe(kind, method, code, message))
    , m_kind(kind)
    , m_method(std::move(method))
    , m_code(std::move(code))
    , m_detail(std::move(message))
{
}

void WindowsNativeService::setMessenger(engine::BinaryMessenger* messenger)
{
    s_messenger = messenger;
}

engine::BinaryMessenger* WindowsNativeService::messenger()
{
    return s_messenger;
}

QCoro::Task<engine::EncodableValue> WindowsNativeService::invoke(QString method, engine::EncodableValue arguments)
{
    const engine::MethodReply reply = co_await send(method, std::move(arguments));
    // Only a success leaves this switch; the other kinds throw.
    switch (reply.kind) {
    case engine::MethodReply::Kind::Success:
        break;
    case engine::MethodReply::Kind::NotImplemented:
        throw NativeChannelException(NativeChannelException::Kind::NotImplemented, method, {}, {});
    case engine::MethodReply::Kind::Error:
        throw NativeChannelException(NativeChannelException::Kind::ErrorReply,
                                     method,
                                     fromUtf8(reply.error.code),
                                     reply.error.message ? fromUtf8(*reply.error.message) : QString());
    }
    engine::EncodableValue result = reply.result;
    co_return result;
}

QCoro::Task<> WindowsNativeService::protectPath(QString path, bool isDirectory)
{
    engine::EncodableMap arguments{
        {engine::EncodableValue("path"), engine::EncodableValue(toUtf8(path))},
        {engine::EncodableValue("isDirectory"), engine::EncodableValue(isDirectory)},
    };
    // The result is ignored: a return without an exception is the only sign of success.
    co_await invoke(QStringLiteral("protectPath"), engine::EncodableValue(std::move(arguments)));
}

namespace {

QCoro::Task<bool> inputModeCall(QString method)
{
    try {
        const engine::EncodableValue result = co_await WindowsNativeService::invoke(method);
        const bool* value = resultAs<bool>(result);
        // A missing result, a value that is not a bool and a plain false all come out as false.
        co_return value != nullptr&&* value;
    } catch (const NativeChannelException&) {
        // The input method is a convenience: without the runner's help the field still works.
        co_return false;
    }
}

} // namespace

QCoro::Task<bool> WindowsNativeService::setAsciiInputMode()
{
    return inputModeCall(QStringLiteral("setAsciiInputMode"));
}

QCoro::Task<bool> WindowsNativeService::restoreInputMode()
{
    return inputModeCall(QStringLiteral("restoreInputMode"));
}

QCoro::Task<std::optional<bool>> WindowsNativeService::getCapsLockState()
{
    try {
        const engine::EncodableValue result = co_await invoke(QStringLiteral("getCapsLockState"));
        // Anything but a bool falls through to nullopt, so an unknown state is not mistaken for
        // "off".
        if (const bool* value = resultAs<bool>(result)) {
            co_return *value;
        }
    } catch (const NativeChannelException&) {
        // An unknown state keeps the hint as it was.
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> WindowsNativeService::listWifiProfiles()
{
    const engine::EncodableValue result = co_await invoke(QStringLiteral("listWifiProfiles"));
    QStringList names;
    if (const auto* list = resultAs<engine::EncodableList>(result)) {
        for (const engine::EncodableValue& element : *list) {
            // Elements that are not strings are skipped, so the list can be shorter than the one
            // received.
            if (const auto* name = resultAs<std::string>(element)) {
                names << fromUtf8(*name);
            }
        }
    }
    co_return names;
}

QCoro::Task<std::optional<QString>> WindowsNativeService::getCurrentWifiSsid()
{
    const engine::EncodableValue result = co_await invoke(QStringLiteral("getCurrentWifiSsid"));
    const auto* text = resultAs<std::string>(result);
    if (!text) {
        co_return std::nullopt;
    }
    // Trimming comes before the empty test: " Ward 3 " becomes "Ward 3", and a result of blanks
    // only counts as no network.
    const QString ssid = fromUtf8(*text).trimmed();
    if (ssid.isEmpty()) {
        co_return std::nullopt;
    }
    co_return ssid;
}

QCoro::Task<QString> WindowsNativeService::getWifiProfilePassword(QString ssid)
{
    engine::EncodableMap arguments{{engine::EncodableValue("ssid"), engine::EncodableValue(toUtf8(ssid))}};
    const engine::EncodableValue result =
        co_await invoke(QStringLiteral("getWifiProfilePassword"), engine::EncodableValue(std::move(arguments)));
    const auto* text = resultAs<std::string>(result);
    // An empty string stands both for a missing result and for an empty key, so the caller cannot
    // tell them apart.
    co_return text ? fromUtf8(*text) : QString();
}

} // namespace qv
