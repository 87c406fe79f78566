#pragma once

#include <QString>

namespace qv {

// Whether a device SN can name a command topic: not empty, and none of the characters that would
// make "bio/" + SN reach another topic or a set of topics ("/", "+", "#") or that a broker refuses
// in a topic (NUL and the other control characters). Taken as it is, never trimmed.
[[nodiscard]] bool isValidDeviceCommandSn(const QString& sn);

// The topic a device listens to for its commands: "bio/" + SN. Throws qv::Exception for an SN that
// isValidDeviceCommandSn refuses, so a caller fails the command as it fails a publish.
[[nodiscard]] QString deviceCommandTopic(const QString& sn);

// The topic every station subscribes to and publishes its client broadcasts on.
inline const QString clientBroadcastTopic = QStringLiteral("client/broadcast");

} // namespace qv
