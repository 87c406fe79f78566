#pragma once

// Record rules shared by the audit, exception-log, firmware and release records. Include only from
// .cpp files: it pulls in nlohmann.

#include "app_release_info.h"
#include "common/entities/record_json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace qv::ops {

// Absent, null or blank text: none; otherwise the trimmed text form read as a server time, in
// local time (none when it does not read).
[[nodiscard]] std::optional<DateTime> lenientDateTime(const records::Json* value);

// The member under key as written, else under key with its first letter in upper case
// ("downloadUrl", "DownloadUrl"): the release services answer in either casing.
[[nodiscard]] const records::Json* eitherCase(const records::Json& map, std::string_view key);

// Puts the trimmed text under key, only when it is not blank.
void putTrimmedText(records::Json& body, std::string_view key, const QString& text);

// Field rules of these records, none of which ever fails on a value.

// lenientDateTime of the member.
struct LenientTimeRule
{
    void read(const records::Json& map, std::string_view key, std::optional<DateTime>& out) const
    {
        out = lenientDateTime(json::member(map, key));
    }
};

inline constexpr LenientTimeRule lenientTime{};

// The release version: appreleaseinfo::normalizeVersion of the member, looked up as written only.
struct ReleaseVersionRule
{
    void read(const records::Json& map, std::string_view key, QString& out) const
    {
        out = appreleaseinfo::normalizeVersion(json::member(map, key));
    }
};

inline constexpr ReleaseVersionRule releaseVersion{};

// The other release members, looked up in either casing: a text trimmed, a count a whole number
// (0 when unreadable), a flag true for true or a text form "true" or "1" in any letter case.
struct ReleaseMemberRule
{
    void read(const records::Json& map, std::string_view key, QString& out) const
    {
        out = json::textForm(eitherCase(map, key)).trimmed();
    }

    void read(const records::Json& map, std::string_view key, std::int64_t& out) const
    {
        out = json::wholeNumber(eitherCase(map, key)).value_or(0);
    }

    void read(const records::Json& map, std::string_view key, bool& out) const
    {
        const records::Json* value = eitherCase(map, key);
        if (value && value->is_boolean()) {
            out = value->get<bool>();
            return;
        }
        const QString text = json::textForm(value).trimmed().toLower();
        out = text == QLatin1String("true") || text == QLatin1String("1");
    }
};

inline constexpr ReleaseMemberRule releaseMember{};

} // namespace qv::ops
