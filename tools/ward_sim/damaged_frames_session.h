#pragma once

#include "toolkit/json.h"

#include <QString>

namespace qv::test {
class FakeWardData;
}

namespace ward_sim {

// The session of 张伟 whose raw files carry damaged frames: lost packets, a frame with a broken
// checksum and bytes before a file's first frame, as a device with a failing card records them.
// Its files download and check fine; the replay shows what was damaged.
inline const QString kDamagedFramesSessionId = QStringLiteral("S20250308-0101");

// The session's record as the server lists it (without the file fields).
[[nodiscard]] qv::json::Json damagedFramesSessionRecord();

void addDamagedFramesSession(qv::test::FakeWardData& ward);

} // namespace ward_sim
