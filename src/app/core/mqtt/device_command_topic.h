#pragma once

#include <QString>

#include <optional>

namespace qv {

// The command topic of a device, "bio/" + its SN as given. None for an SN that is empty or holds
// a topic separator, a wildcard ("/", "+", "#"), NUL or another control character: the server's
// device number must not steer a command onto another topic.
[[nodiscard]] std::optional<QString> deviceCommandTopic(const QString& sn);

} // namespace qv
