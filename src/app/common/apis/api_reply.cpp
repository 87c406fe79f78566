/*
 * Takes back-end replies apart and builds pieces of requests. The readers look keys up through
 * json::member and treat an absent key as an ordinary case, not an error. isSuccess is the test
 * the others build on: isPingActive calls it before it looks at any text.
 */
#include "api_reply.h"

#include "toolkit/json.h"

#include <QStringList>

namespace qv::apireply {

bool isSuccess(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    // Compared as a double, so 0 and 0.0 both succeed, while 0.5 does not, as it would after
    // conversion to an integer.
    return code && code->is_number() && code->get<double>() == 0.0;
}

const Json& dataOf(const Json& reply)
{
    // The function returns a reference, so the fallback must outlive the call. In the other case
    // the reference points into reply, which the caller has to keep alive while using it.
    static const Json none;
    const Json* data = json::member(reply, "data");
    return data ? *data : none;
}

std::optional<QString> serverMessage(const Json& body)
{
    if (body.is_object()) {
        // A blank text does not end the search: {"message": " ", "msg": "busy"} gives "busy".
        for (const char* key : serverMessageKeys) {
            if (const QString text = json::textForm(json::member(body, key)).trimmed(); !text.isEmpty()) {
                return text;
            }
        }
        return std::nullopt;
    }
    if (body.is_string()) {
        if (const QString text = json::textForm(&body).trimmed(); !text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

QString allServerMessages(const Json& body)
{
    if (!body.is_object()) {
        return json::textForm(&body);
    }
    QStringList parts;
    for (const char* key : serverMessageKeys) {
        if (const Json* value = json::member(body, key); value && !value->is_null()) {
            parts << json::textForm(value);
        }
    }
    return parts.join(QLatin1Char(' '));
}

bool isPingActive(const Json& reply)
{
    if (!reply.is_object() || !isSuccess(reply)) {
        return false;
    }
    const Json* message = json::member(reply, "message");
    if (!message || message->is_null()) {
        message = json::member(reply, "msg");
    }
    const auto active = [](const Json* value) {
        const QString text = json::textForm(value).trimmed().toLower();
        return text == QStringLiteral("ok") || text == QStringLiteral("pong");
    };
    return active(json::member(reply, "data")) || active(message);
}

void addQuery(HttpQuery& query, const QString& name, std::int64_t value)
{
    query.append({name, QString::number(value)});
}

void addQuery(HttpQuery& query, const QString& name, const QString& value)
{
    query.append({name, value});
}

void addQuery(HttpQuery& query, const QString& name, const std::vector<std::int64_t>& values)
{
    // An empty list adds no entry at all, so the parameter is then missing from the query.
    for (const std::int64_t value : values) {
        addQuery(query, name, value);
    }
}

Json idArray(const std::vector<std::int64_t>& ids)
{
    // Starts as an explicit array so that an empty id list is sent as [] and not as null.
    Json list = Json::array();
    for (const std::int64_t id : ids) {
        list.push_back(id);
    }
    return list;
}

} // namespace qv::apireply
