#pragma once

namespace qv {

// Registers the station's alarm engine over the engine's native channel and audio player; the
// session teardown of every logout clears its alarms.
void registerAlarmSoundService();

} // namespace qv
