#pragma once

#include "toolkit/date_time.h"

#include <cstdint>

namespace qv {

// Receive notice: the receive counter's value and the local time of posting.
struct MqttMsg
{
    std::int64_t msgIndex = 0;
    DateTime time;
};

} // namespace qv
