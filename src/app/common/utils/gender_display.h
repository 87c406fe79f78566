#pragma once

#include <QString>

#include <cstdint>

namespace qv {

// The Chinese word for a patient's gender code: "男" for 1, "女" for 2, "" for any other code
// (0 is "not set").
[[nodiscard]] inline QString genderDisplayText(std::int64_t gender)
{
    if (gender == 1) {
        return QStringLiteral("男");
    }
    if (gender == 2) {
        return QStringLiteral("女");
    }
    return {};
}

} // namespace qv
