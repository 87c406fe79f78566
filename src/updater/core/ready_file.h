#pragma once

#include <cstdint>
#include <string>

namespace qv::updater {

// The ready file is searched as plain bytes, without a JSON parser: the first "key" anywhere in
// the text counts, escapes other than a backslash before a character are not decoded.
[[nodiscard]] std::string ReadJsonString(const std::string& text, const std::string& key);
// -1 when the key, a number or its range is missing; a quoted number gives -1 too.
[[nodiscard]] std::int32_t ReadJsonInt(const std::string& text, const std::string& key);

} // namespace qv::updater
