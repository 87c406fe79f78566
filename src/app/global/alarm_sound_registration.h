#pragma once

namespace qv {

// Registers the station's alarm engine over the engine's native channel and audio player, and
// makes every logout clear its alarms.
void registerAlarmSoundService();

} // namespace qv
