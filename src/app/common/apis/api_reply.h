#pragma once

// The shape of the back-end's JSON replies: success, data and the server's message. Include only
// from .cpp files: it pulls in nlohmann.

#include "common/apis/http_types.h"
#include "common/entities/org/pager.h"
#include "common/entities/record_json.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::apireply {

using Json = nlohmann::ordered_json;

// "code" is the number 0; the text "0" is not a success here.
[[nodiscard]] bool isSuccess(const Json& reply);

// The reply's "data"; null when the reply is no object or has none.
[[nodiscard]] const Json& dataOf(const Json& reply);

// The keys a server text may come under, in the order they are read.
inline constexpr std::array<const char*, 5> serverMessageKeys = {"message", "Message", "msg", "error", "detail"};

// The first entry of serverMessageKeys whose text, trimmed, is not empty; for a text body, the
// text trimmed; nothing otherwise.
[[nodiscard]] std::optional<QString> serverMessage(const Json& body);

// Every entry of serverMessageKeys that is present and not null, as text, joined with one blank;
// for a body that is not an object, its text.
[[nodiscard]] QString allServerMessages(const Json& body);

// A ping reply says the server works: code 0, and its "data" or its message ("message", or "msg"
// when "message" is absent or null) is "ok" or "pong" in any case with blanks around it. A null
// "message" counts as absent because servers that answer with "msg" often send both keys.
[[nodiscard]] bool isPingActive(const Json& reply);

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
