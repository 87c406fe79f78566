#pragma once

#include "core/native_platform.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace qv::runner {

// The focused widget's input method on Linux. Closing it turns the widget's input method
// attribute off and also answers Qt's own query with "off", so a password field that changes its
// echo mode (which resets the attribute) stays closed until restored.
class QtInputMethodControl : public QObject, public InputMethodControl
{
    Q_OBJECT

public:
    NativeWindow inputTarget(NativeWindow topLevel) override;
    std::optional<std::int32_t> closeInputMethod(NativeWindow target) override;
    bool setOpenStatus(NativeWindow target, std::int32_t openStatus) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_closed;
};

// The native platform of the Linux runner: owner-only modes for protectPath, the X server's caps
// lock, the focused widget's input method, and saved Wi-Fi profiles read from the JSON file named
// by QV_WIFI_PROFILES_FILE (without it the machine has no wireless interface).
class PosixNativePlatform : public NativePlatform
{
public:
    PosixNativePlatform();

    InputMethodControl& inputMethod() override
    {
        return m_inputMethod;
    }

    bool isCapsLockToggled() override;

    // A folder gets 0700 and, as inheritance does on Windows, everything below it 0700 (folders)
    // or 0600 (files); a file gets 0600. Symbolic links are never followed: a link as the path
    // fails the kind check, links inside are left alone.
    std::uint32_t protectPath(const std::u16string& path, bool isDirectory) override;

    std::uint32_t openWlan(std::unique_ptr<WlanSession>& session) override;
    std::u16string systemErrorText(std::uint32_t code) override;
    std::optional<std::u16string> decodeAnsi(const std::vector<std::uint8_t>& bytes) override;
    bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) override;

    // The Win32 code the application knows for an errno value.
    [[nodiscard]] static std::uint32_t codeOfErrno(int error);

private:
    QtInputMethodControl m_inputMethod;
    QString m_wifiProfilesFile;
};

} // namespace qv::runner
