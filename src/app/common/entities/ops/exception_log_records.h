#pragma once

#include "toolkit/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// The server's log of device exceptions and the station's Wi-Fi provisioning failure report.
// Entries never fail on a single value.
namespace qv {

struct ExceptionLogDto
{
    std::int64_t id = 0;
    QString deviceSn;
    DateTime occurredAt; // local; the time of reading when the server gives none that reads
    QString exceptionType;
    QString exceptionValue;
    QString content;
    std::int64_t handleStatus = 0;
    QString handleNote;

    [[nodiscard]] static ExceptionLogDto fromMap(const nlohmann::ordered_json& map);
};

struct ExceptionLogListResult
{
    std::vector<ExceptionLogDto> items;

    // From the reply's "data": every element of "items" must be an object, and a "total" that is
    // there must be a number; otherwise the result is empty.
    [[nodiscard]] static ExceptionLogListResult fromData(const nlohmann::ordered_json& data);
};

struct ExceptionLogStatsModel
{
    std::int64_t todayCount = 0;
    std::int64_t unhandledCount = 0;
    std::int64_t todayAffectedDevices = 0;

    [[nodiscard]] static ExceptionLogStatsModel empty()
    {
        return {};
    }

    // Each count a whole number (number or numeric text), else 0; a data that is no map: empty().
    [[nodiscard]] static ExceptionLogStatsModel fromData(const nlohmann::ordered_json& data);
};

namespace exceptionrequest {

// "start", "end" (UTC text), "take" 500, "skip" 0, and "handled" only when given.
[[nodiscard]] nlohmann::ordered_json
search(const DateTime& start, const DateTime& end, std::optional<bool> handled = std::nullopt);

// "handleStatus", and "note" trimmed when not blank.
[[nodiscard]] nlohmann::ordered_json handle(std::int64_t handleStatus, const QString& note);

// The Wi-Fi provisioning failure: the serial is masked and the texts redacted before they leave.
[[nodiscard]] nlohmann::ordered_json
submit(const QString& content, const QString& deviceSn, const QString& exceptionValue, const DateTime& occurredAt);

} // namespace exceptionrequest

} // namespace qv
