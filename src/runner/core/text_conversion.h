#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::runner {

// UTF-8 of a UTF-16 text; an unpaired surrogate makes the whole result empty, so a damaged
// command-line argument keeps its position as "" instead of arriving altered.
[[nodiscard]] std::string utf16ToUtf8Strict(std::u16string_view text);

// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD. Every text sent back over the
// native channel passes through it.
[[nodiscard]] std::string utf16ToUtf8Lenient(std::u16string_view text);

// UTF-16 of UTF-8 bytes; nullopt for any invalid, overlong or incomplete sequence.
[[nodiscard]] std::optional<std::u16string> utf8ToUtf16Strict(std::string_view bytes);

} // namespace qv::runner
