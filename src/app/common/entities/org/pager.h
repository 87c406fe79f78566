#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {

namespace detail {
// Checks a page object and hands each element of "list" to onItem, in order; returns "total".
// Throws JsonTypeError when "total", "pageIndex" (or "page"), "pageSize" is not an int or "list"
// is not an array of objects.
std::int64_t readPagerResponse(const nlohmann::ordered_json& data,
                               const std::function<void(const nlohmann::ordered_json&)>& onItem);
} // namespace detail

// One page of a paged list reply.
template <typename T>
struct PagerResponseModel
{
    std::int64_t total = 0;
    std::vector<T> list;

    // data: the reply's "data" object; itemParser: a record's fromMap. "pageIndex"/"page" and
    // "pageSize" are only type-checked; "list" must be there.
    template <typename Parser>
    [[nodiscard]] static PagerResponseModel fromMap(const nlohmann::ordered_json& data, Parser&& itemParser)
    {
        PagerResponseModel page;
        page.total = detail::readPagerResponse(
            data, [&](const nlohmann::ordered_json& item) { page.list.push_back(itemParser(item)); });
        return page;
    }
};

// Pager state of one list page; the defaults are how the list pages start.
struct PagerModel
{
    std::int64_t pageIndex = 0; // counted from 0; the pager shows it plus 1
    std::int64_t pageCount = 1;
    std::int64_t total = 1;
    std::int64_t pageSize = 10;
};

} // namespace qv
