#pragma once

#include "hr_reply_mqtt.h"

#include <cstdint>
#include <optional>

namespace qv {

// The vitals shown on one device card of the Bluetooth preview station; each absent until known.
struct BluetoothCardVitals
{
    std::optional<std::int64_t> hr;
    std::optional<std::int64_t> resp;
    std::optional<std::int64_t> motion;
    std::optional<std::int64_t> onbed;
    std::optional<std::int64_t> bedStatusTimestamp;
    bool hasBedStatus = false;
    std::optional<HrReplyMqtt> latestHr;

    // The fields to set; an absent one keeps the current value (so nothing can be cleared).
    struct Changes
    {
        std::optional<std::int64_t> hr{};
        std::optional<std::int64_t> resp{};
        std::optional<std::int64_t> motion{};
        std::optional<std::int64_t> onbed{};
        std::optional<bool> hasBedStatus{};
        std::optional<std::int64_t> bedStatusTimestamp{};
        std::optional<HrReplyMqtt> latestHr{};
    };

    // vitals.copyWith({.resp = 18})
    [[nodiscard]] BluetoothCardVitals copyWith(const Changes& changes) const;

    friend bool operator==(const BluetoothCardVitals&, const BluetoothCardVitals&) = default;
};

} // namespace qv
