#include "ward_api.h"

#include "common/apis/api_reply.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<std::vector<WardModel>> fetchWards(QString path, QString name)
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("name"), name);
    const Json reply = co_await HttpUtil::instance().get(path, std::move(query));
    co_return apireply::listOf<WardModel>(reply, WardModel::fromMap);
}

} // namespace

QCoro::Task<std::vector<WardModel>> WardAPI::list(QString name)
{
    return ignoreFailure(fetchWards(QStringLiteral("/Ward/list"), std::move(name)));
}

QCoro::Task<std::vector<WardModel>> WardAPI::listAll(QString name)
{
    return ignoreFailure(fetchWards(QStringLiteral("/Ward/listall"), std::move(name)));
}

QCoro::Task<Json> WardAPI::save(std::int64_t id, QString name)
{
    const Json body = {{"id", id}, {"name", records::textJson(name)}};
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Ward/save"), body);
}

QCoro::Task<Json> WardAPI::delete_(std::vector<std::int64_t> ids)
{
    co_return co_await HttpUtil::instance().post(QStringLiteral("/Ward/delete"), apireply::idArray(ids));
}

} // namespace qv
