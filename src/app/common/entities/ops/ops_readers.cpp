/*
 * Small readers and one writer that keep the value rules of the release and log records in one
 * place. The release readers look up their member through eitherCase and then convert it, falling
 * back to an empty text, 0 or false.
 */
#include "ops_readers.h"

#include "common/utils/date_util.h"

#include <cctype>
#include <string>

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

const records::Json* eitherCase(const records::Json& map, std::string_view key)
{
    const records::Json* value = json::member(map, key);
    // A null under the first spelling does not hide a value under the other one.
    if (value && !value->is_null()) {
        return value;
    }
    std::string upper(key);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    return json::member(map, upper);
}

QString releaseText(const records::Json& map, std::string_view key)
{
    return json::textForm(eitherCase(map, key)).trimmed();
}

std::int64_t releaseNumber(const records::Json& map, std::string_view key)
{
    return json::wholeNumber(eitherCase(map, key)).value_or(0);
}

bool releaseFlag(const records::Json& map, std::string_view key)
{
    const records::Json* value = eitherCase(map, key);
    if (value && value->is_boolean()) {
        return value->get<bool>();
    }
    // Going through the text form lets the number 1 and a text such as " TRUE " count as set.
    const QString text = json::textForm(value).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

} // namespace qv::ops
