#include "ops_readers.h"

#include "common/utils/date_util.h"

namespace qv::ops {

using records::Json;

std::optional<DateTime> lenientDateTime(const Json* value)
{
    const QString text = json::textForm(value).trimmed();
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
