#pragma once

#include <QString>
#include <QVariant>

#include <nlohmann/json_fwd.hpp>

namespace qv {

// Removes sensitive content (credentials, signed-URL parameters, patient and bed data, device
// serials, object-storage keys, local paths) from text before it is logged or uploaded. Pure and
// stateless; the patterns are compiled once, at first use, and only read afterwards.
class LogRedaction
{
public:
    // Free text: log lines, error texts, stack traces. An empty text comes back unchanged.
    [[nodiscard]] static QString sanitizeText(const QString& text);

    // A structured value whose field name is known. Absent (invalid or nullptr) stays absent;
    // texts, numbers, bools, maps (text keys) and lists keep their shape; a date-time becomes its
    // UTC ISO 8601 text; a QUrl becomes sanitizeUrl of its text; QJson values are read as their
    // variant form; below depth 4 maps and lists are walked, deeper or other values become
    // sanitizeText of their text form.
    [[nodiscard]] static QVariant sanitizeValue(const QVariant& value, const QString& key = {}, int depth = 0);

    // The same rules over JSON (JSON null is the absent value).
    [[nodiscard]] static nlohmann::ordered_json
    sanitizeJson(const nlohmann::ordered_json& value, const QString& key = {}, int depth = 0);

    // Scheme, host and explicit port stay; a non-empty path becomes "/<redacted>"; sensitive query
    // values become "<redacted>"; user information and fragment are dropped.
    [[nodiscard]] static QString sanitizeUrl(const QString& url);

    // "DEV-****" followed by the last four characters of the trimmed serial (or all of a shorter one).
    [[nodiscard]] static QString maskDeviceSn(const QString& value);

private:
    enum class FieldCategory
    {
        None,
        Credential,
        Patient,
        DeviceSn,
        ObjectKey,
        Url,
        LocalPath,
    };

    [[nodiscard]] static FieldCategory fieldCategory(const QString& key);
    [[nodiscard]] static QString maskFor(FieldCategory category, const QString& valueText);
};

// A truth value as log lines write it: "true" or "false".
[[nodiscard]] inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace qv
