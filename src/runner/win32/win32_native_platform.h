#pragma once

#include "core/native_platform.h"

namespace qv::runner {

// The native channel's platform on Windows: IMM32, the key state, the file's access list, the
// WLAN client and the system's error texts.
class Win32NativePlatform : public NativePlatform, public InputMethodControl
{
public:
    InputMethodControl& inputMethod() override
    {
        return *this;
    }

    bool isCapsLockToggled() override;
    std::uint32_t protectPath(const std::u16string& path, bool isDirectory) override;
    std::uint32_t openWlan(std::unique_ptr<WlanSession>& session) override;
    std::u16string systemErrorText(std::uint32_t code) override;
    std::optional<std::u16string> decodeAnsi(const std::vector<std::uint8_t>& bytes) override;
    bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) override;

    NativeWindow inputTarget(NativeWindow topLevel) override;
    std::optional<std::int32_t> closeInputMethod(NativeWindow target) override;
    bool setOpenStatus(NativeWindow target, std::int32_t openStatus) override;
};

// The default playback endpoint and this process's audio sessions through Core Audio.
class CoreAudioSystem : public AudioSystem
{
public:
    HResult defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint) override;
};

} // namespace qv::runner
