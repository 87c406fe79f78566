#pragma once

#include "ascii_input_mode.h"

namespace qv {

// Asks the runner over its native channel, without waiting for the answer.
class ChannelInputModeSwitcher : public InputModeSwitcher
{
public:
    void setAsciiInputMode() override;
    void restoreInputMode() override;
};

} // namespace qv
