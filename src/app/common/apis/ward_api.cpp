/*
 * Sends ward operations to the server. Both listings go through one helper that passes the name as
 * a query parameter and parses the records, with errors absorbed by ignoreFailure; save and delete
 * post JSON and hand back the reply as received.
 */
#include "ward_api.h"

#include "common/apis/api_fetch.h"
#include "toolkit/detach.h"

namespace qv {

using apireply::Json;

namespace {

QCoro::Task<std::vector<WardModel>> fetchWards(QString path, QString name)
{
    HttpQuery query;
    apireply::addQuery(query, QStringLiteral("name"), name);
    co_return co_await apireply::getList<WardModel>(std::move(path), std::move(query), WardModel::fromMap);
}

} // namespace

QCoro::Task<std::vector<WardModel>> WardAPI::list(QString name)
{
    // fetchWards takes its strings by value, so its coroutine owns them after this plain function
    // has returned.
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
