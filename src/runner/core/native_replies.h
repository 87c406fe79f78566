#pragma once

#include "native_platform.h"

#include <cstdint>
#include <string>

namespace qv::engine {
class MethodResult;
}

namespace qv::runner {

// The error replies of the native channel, with the system's error texts.
class NativeReplies
{
public:
    explicit NativeReplies(NativePlatform& platform)
        : m_platform(platform)
    {
    }

    // The system's text without trailing white space, else "Windows error " and the number.
    [[nodiscard]] std::string windowsErrorText(std::uint32_t code) const;

    static void replyInvalidArguments(engine::MethodResult& result, const std::string& message);
    // "windows_error": the operation, ": " and the code's text; details the code, never negative.
    void replyWindowsError(engine::MethodResult& result, const std::string& operation, std::uint32_t code) const;

private:
    NativePlatform& m_platform;
};

} // namespace qv::runner
