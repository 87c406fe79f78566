#include "ops_readers.h"

#include "common/utils/date_util.h"

namespace qv::ops {

using records::Json;

bool lenientBool(const Json* value)
{
    if (!value || value->is_null()) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    const QString text = records::textForm(value).toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

std::optional<DateTime> lenientDateTime(const Json* value)
{
    const QString text = records::textForm(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return dateutil::parseApiDateTime(text);
}

void putTrimmedText(Json& body, std::string_view key, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        body[std::string(key)] = records::textJson(trimmed);
    }
}

} // namespace qv::ops
