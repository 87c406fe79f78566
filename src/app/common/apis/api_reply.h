#pragma once

// Reading the replies of the organisation, session and operations APIs. Include only from .cpp
// files: it pulls in nlohmann.

#include "common/apis/http_util.h"
#include "common/entities/org/pager.h"
#include "common/entities/record_json.h"

#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

namespace qv::apireply {

using Json = nlohmann::ordered_json;

// "code" is the number 0; the text "0" is not a success here.
[[nodiscard]] bool isSuccess(const Json& reply);

// The reply's "data"; null when the reply is no object or has none.
[[nodiscard]] const Json& dataOf(const Json& reply);

// The list in "data" of a success reply (an array whose every element is an object), empty for any
// other code; a data of another shape throws JsonTypeError.
template <typename T, typename Parser>
[[nodiscard]] std::vector<T> listOf(const Json& reply, Parser&& parse)
{
    if (!isSuccess(reply)) {
        return {};
    }
    return records::requiredList<T>(&dataOf(reply), "data", std::forward<Parser>(parse));
}

// The page object in "data" of a success reply, total 0 and no items for any other code.
template <typename T, typename Parser>
[[nodiscard]] PagerResponseModel<T> pageOf(const Json& reply, Parser&& parse)
{
    if (!isSuccess(reply)) {
        return {};
    }
    return PagerResponseModel<T>::fromMap(dataOf(reply), std::forward<Parser>(parse));
}

// Query helpers: whole numbers as decimal text, one entry per element for a list.
void addQuery(HttpQuery& query, const QString& name, std::int64_t value);
void addQuery(HttpQuery& query, const QString& name, const QString& value);
void addQuery(HttpQuery& query, const QString& name, const std::vector<std::int64_t>& values);

// An id list as the JSON array the delete operations send.
[[nodiscard]] Json idArray(const std::vector<std::int64_t>& ids);

} // namespace qv::apireply
