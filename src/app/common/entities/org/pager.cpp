/*
 * Walks one paged reply, type-checking its counters before any element reaches the callback.
 */
#include "pager.h"

#include "common/entities/record_json.h"

namespace qv::detail {

using records::Json;

std::int64_t readPagerResponse(const Json& data, const std::function<void(const Json&)>& onItem)
{
    const std::int64_t total = records::intOr(data, "total");
    // "page" is checked only when "pageIndex" is absent or null; both values are discarded.
    if (!json::strictInt(data, "pageIndex")) {
        (void)json::strictInt(data, "page");
    }
    (void)json::strictInt(data, "pageSize");
    records::eachObject(json::member(data, "list"), "list", onItem);
    return total;
}

} // namespace qv::detail
