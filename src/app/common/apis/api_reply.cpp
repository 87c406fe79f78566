#include "api_reply.h"

#include "toolkit/json.h"

namespace qv::apireply {

bool isSuccess(const Json& reply)
{
    const Json* code = json::member(reply, "code");
    return code && code->is_number() && code->get<double>() == 0.0;
}

const Json& dataOf(const Json& reply)
{
    static const Json none;
    const Json* data = json::member(reply, "data");
    return data ? *data : none;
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
    for (const std::int64_t value : values) {
        addQuery(query, name, value);
    }
}

Json idArray(const std::vector<std::int64_t>& ids)
{
    Json list = Json::array();
    for (const std::int64_t id : ids) {
        list.push_back(id);
    }
    return list;
}

} // namespace qv::apireply
