#pragma once

#include "toolkit/json.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

inline json::Json jsonOf(std::string_view text)
{
    return json::parse(text);
}

inline std::vector<std::string> keysOf(const json::Json& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) {
        keys.push_back(key);
    }
    return keys;
}

// The text of the qv::Exception a call throws, or "<no error>".
inline std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace qv::test
