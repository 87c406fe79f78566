#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace qv {

// Keeps the last good respiration value on screen through one invalid sample; from the second
// invalid sample in a row the display falls to 0 (shown as "-"). Counters are per device SN.
class ConsecutiveInvalidRespDisplayFilter
{
public:
    // The value to show now, given what is shown so far and the device's new sample.
    [[nodiscard]] int resolve(std::optional<int> shownValue, const QString& deviceSn, int newValue);

    void reset(const QString& deviceSn);
    void clear();

private:
    QHash<QString, int> m_invalidCounts;
};

} // namespace qv
