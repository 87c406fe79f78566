/*
 * Picks single values out of JSON-like text by searching for the quoted key. Both readers get the
 * position of the value from valueStart and then scan forward by their own rules. Failure is
 * reported through the return value, an empty string or -1, and not by an exception.
 */
#include "ready_file.h"

#include <optional>

namespace qv::updater {

namespace {

// The index of the first character of the value behind "key": and the blanks; nullopt when none.
std::optional<std::size_t> valueStart(const std::string& text, const std::string& key)
{
    const auto keyAt = text.find("\"" + key + "\"");
    if (keyAt == std::string::npos) {
        return std::nullopt;
    }
    // Adding 2 skips the key's two quotes, so the search for the colon starts behind the closing
    // one.
    const auto colon = text.find(':', keyAt + key.size() + 2);
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto value = text.find_first_not_of(" \t\r\n", colon + 1);
    if (value == std::string::npos) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string ReadJsonString(const std::string& text, const std::string& key)
{
    const auto start = valueStart(text, key);
    if (!start || text[*start] != '"') {
        return {};
    }
    std::string value;
    for (std::size_t i = *start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i < text.size()) {
                value += text[i];
            }
            continue;
        }
        if (text[i] == '"') {
            break;
        }
        value += text[i];
    }
    return value;
}

std::int32_t ReadJsonInt(const std::string& text, const std::string& key)
{
    const auto start = valueStart(text, key);
    if (!start) {
        return -1;
    }
    std::size_t end = *start;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '-')) {
        ++end;
    }
    const std::string run = text.substr(*start, end - *start);
    std::size_t i = 0;
    bool negative = false;
    if (i < run.size() && run[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') {
        magnitude = magnitude * 10 + (run[i] - '0');
        // Checked after each digit, so a long run cannot overflow the 64-bit sum. The limit is one
        // above the largest positive value because -2147483648 is valid; the positive 2147483648
        // is turned away after the sign is applied.
        if (magnitude > 2147483648LL) {
            return -1;
        }
        ++i;
    }
    if (i == firstDigit) {
        return -1;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL) {
        return -1;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace qv::updater
