#pragma once

#include "engine/encodable_value.h"
#include "toolkit/exception.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace qv::engine {
class BinaryMessenger;
}

namespace qv {

// A call on the runner's native channel that did not succeed: an error reply of the runner, a
// method it does not implement (also: no handler on the channel), or no channel at all.
class NativeChannelException : public Exception
{
public:
    enum class Kind
    {
        ErrorReply,
        NotImplemented,
        ChannelUnavailable,
    };

    NativeChannelException(Kind kind, QString method, QString code, QString message);

    [[nodiscard]] Kind kind() const noexcept
    {
        return m_kind;
    }

    [[nodiscard]] const QString& method() const noexcept
    {
        return m_method;
    }

    // The runner's error code ("invalid_arguments", "windows_error", ...); empty for the other kinds.
    [[nodiscard]] const QString& code() const noexcept
    {
        return m_code;
    }

    // The runner's own text of an error reply; empty when it sent none.
    [[nodiscard]] const QString& detail() const noexcept
    {
        return m_detail;
    }

private:
    Kind m_kind;
    QString m_method;
    QString m_code;
    QString m_detail;
};

// The application's client of the runner's native channel. Each operation has a fixed rule for a
// missing result and for a failure: the input-mode and caps-lock reads never fail towards their
// callers, protectPath and the Wi-Fi reads pass every failure on.
class WindowsNativeService
{
public:
    WindowsNativeService() = delete;

    static constexpr const char* channelName = "com.velbrook.app/windows_native";

    // The engine's messenger that carries the channel; nullptr: every call fails as "no channel".
    static void setMessenger(engine::BinaryMessenger* messenger);
    [[nodiscard]] static engine::BinaryMessenger* messenger();

    // Restricts access to the file or folder to the system, the administrators and the current
    // user. Throws NativeChannelException.
    static QCoro::Task<> protectPath(QString path, bool isDirectory);

    // Closes the focused window's input method (remembering its state) / restores it. False for a
    // missing result and for any failure.
    static QCoro::Task<bool> setAsciiInputMode();
    static QCoro::Task<bool> restoreInputMode();

    // The caps-lock toggle; nullopt for a missing result and for any failure.
    static QCoro::Task<std::optional<bool>> getCapsLockState();

    // Saved Wi-Fi profile names; a missing result is an empty list. Throws NativeChannelException.
    static QCoro::Task<QStringList> listWifiProfiles();
    // The connected network's SSID trimmed; nullopt for a missing or blank result. Throws.
    static QCoro::Task<std::optional<QString>> getCurrentWifiSsid();
    // The saved key of the profile; "" for a missing result. Throws.
    static QCoro::Task<QString> getWifiProfilePassword(QString ssid);

    // One call of any method of the channel; the success result as sent (null when none). Throws
    // NativeChannelException. The alarm-volume methods of the ward home go through here.
    static QCoro::Task<engine::EncodableValue> invoke(QString method, engine::EncodableValue arguments = {});
};

} // namespace qv
