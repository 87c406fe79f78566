/*
 * Sets the initial scores and decides from three sources whether the device is recording.
 */
#include "ecg_display_state.h"

namespace qv {

// The dashboard takes the sample rate before the total points, unlike this constructor.
EcgDisplayState::EcgDisplayState(int dashboardChunkSize, int dashboardTotalPoints, int previewSps)
    : dashboardController(dashboardChunkSize, previewSps, dashboardTotalPoints)
{
    for (auto& score : channelScores) {
        score.set(0.0);
    }
}

bool EcgDisplayState::deviceRecording() const
{
    if (isRecording.get()) {
        return true;
    }
    const auto& info = device.get().deviceInfoMqtt;
    // Only this bit counts: a status of 3 means recording, 1 does not.
    if (info && (info->curAcqStatus & 2) != 0) {
        return true;
    }
    return recordStartedAtMs.get() >= 1;
}

} // namespace qv
