#pragma once

// The fetch-and-parse shape of the API operations: send with the HTTP client, check the reply's
// success, parse its data. Include only from .cpp files: it pulls in nlohmann.

#include "common/apis/api_reply.h"
#include "common/apis/http_util.h"

#include <QCoroTask>

#include <exception>
#include <utility>

namespace qv::apireply {

// Reads a reply's data with read. A reply of the wrong shape (a value of another JSON type, a list
// that is an object) is a failed request like any other: it goes through the failure path, so the
// user is told (unless the request was silent) and the error log names the path; the caller gets
// the failure instead of an empty result.
template <typename Read>
auto readReply(const QString& path, Read&& read, const HttpRequestOptions& options = {}) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception& cause) {
        HttpUtil::instance().failUnusableReply(path, cause, options);
    }
}

// The parsed "data" of a success reply to a GET; the empty value for any other code.
template <typename T, typename Parser>
QCoro::Task<T> getData(QString path, HttpQuery query, Parser parse, T empty = T{})
{
    const Json reply = co_await HttpUtil::instance().get(path, std::move(query));
    if (!isSuccess(reply)) {
        co_return empty;
    }
    co_return readReply(path, [&] { return parse(dataOf(reply)); });
}

// The parsed "data" of a success reply to a POST; the empty value for any other code.
template <typename T, typename Parser>
QCoro::Task<T> postData(QString path, Json body, Parser parse, HttpRequestOptions options = {}, T empty = T{})
{
    const Json reply = co_await HttpUtil::instance().post(path, std::move(body), options);
    if (!isSuccess(reply)) {
        co_return empty;
    }
    co_return readReply(
        path, [&] { return parse(dataOf(reply)); }, options);
}

// listOf over the reply to a GET.
template <typename T, typename Parser>
QCoro::Task<std::vector<T>> getList(QString path, HttpQuery query, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().get(path, std::move(query));
    co_return readReply(path, [&] { return listOf<T>(reply, parse); });
}

// pageOf over the reply to a GET.
template <typename T, typename Parser>
QCoro::Task<PagerResponseModel<T>> getPage(QString path, HttpQuery query, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().get(path, std::move(query));
    co_return readReply(path, [&] { return pageOf<T>(reply, parse); });
}

// pageOf over the reply to a POST (the search operations).
template <typename T, typename Parser>
QCoro::Task<PagerResponseModel<T>> postPage(QString path, Json body, Parser parse)
{
    const Json reply = co_await HttpUtil::instance().post(path, std::move(body));
    co_return readReply(path, [&] { return pageOf<T>(reply, parse); });
}

} // namespace qv::apireply
