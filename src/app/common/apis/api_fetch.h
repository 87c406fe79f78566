#pragma once

// The fetch-and-parse shape of the API operations: send with the HTTP client, check the reply's
// success, parse its data. Include only from .cpp files: it pulls in nlohmann.

#include "common/apis/api_reply.h"
#include "common/apis/http_util.h"

#include <QCoroTask>

#include <exception>
#include <utility>

namespace qv::apireply {

// The parsed "data" of a success reply to a GET; the empty value for any other code.
template <typename T, typename Parser>
QCoro::Task<T> getData(QString path, HttpQuery query, Parser parse, T empty = T{})
{
    const Json reply = co_await HttpUtil::instance().get(std::move(path), std::move(query));
    if (!isSuccess(reply)) {
        co_return empty;
    }
    co_return parse(dataOf(reply));
}

// The parsed "data" of a success reply to a POST; the empty value for any other code.
template <typename T, typename Parser>
QCoro::Task<T> postData(QString path, Json body, Parser parse, HttpRequestOptions options = {}, T empty = T{})
{
    const Json reply = co_await HttpUtil::instance().post(std::move(path), std::move(body), std::move(options));
    if (!isSuccess(reply)) {
        co_return empty;
    }
    co_return parse(dataOf(reply));
}

// listOf over the reply to a GET.
template <typename T, typename Parser>
QCoro::Task<std::vector<T>> getList(QString path, HttpQuery query, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().get(std::move(path), std::move(query));
    co_return listOf<T>(reply, parse);
}

// pageOf over the reply to a GET.
template <typename T, typename Parser>
QCoro::Task<PagerResponseModel<T>> getPage(QString path, HttpQuery query, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().get(std::move(path), std::move(query));
    co_return pageOf<T>(reply, parse);
}

// pageOf over the reply to a POST (the search operations).
template <typename T, typename Parser>
QCoro::Task<PagerResponseModel<T>> postPage(QString path, Json body, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().post(std::move(path), std::move(body));
    co_return pageOf<T>(reply, parse);
}

} // namespace qv::apireply
