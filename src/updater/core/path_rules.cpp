/*
 * Reduces path strings to a canonical form and answers questions about them from the text alone.
 * Parsing takes two steps: rootOf recognises the prefix that anchors a path, and elements splits
 * the rest while resolving "." and "..". normalize, parent, lastElement and isRoot are built on
 * that pair, and the comparisons are built on normalize. The object holds nothing but its style,
 * so calls do not depend on each other or on their order.
 */
#include "path_rules.h"

namespace qv::updater {

PathRules::PathRules(Style style)
    : m_style(style)
{
}

PathRules PathRules::native()
{
#ifdef _WIN32
    return PathRules(Style::Windows);
#else
    return PathRules(Style::Posix);
#endif
}

char PathRules::separator() const
{
    return m_style == Style::Windows ? '\\' : '/';
}

bool PathRules::isSeparator(char c) const
{
    return c == '/' || (m_style == Style::Windows && c == '\\');
}

// Gives the root in its unified spelling, which is as long as the text it stands for, so callers
// can use its length as an offset into the path: "c:/x" gives "c:\", 3 characters. "C:x" gives
// just "C:", since it is relative to that drive's current folder. The double separator must be
// tested before the single one, or "\\server" would get the root "\".
std::string PathRules::rootOf(const std::string& path) const
{
    if (m_style == Style::Windows) {
        if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
            return "\\\\";
        }
        const bool hasDrive = path.size() >= 2 && path[1] == ':'
                              && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
        if (hasDrive) {
            return path.size() >= 3 && isSeparator(path[2]) ? path.substr(0, 2) + "\\" : path.substr(0, 2);
        }
    }
    if (!path.empty() && isSeparator(path[0])) {
        return std::string(1, separator());
    }
    return {};
}

std::vector<std::string> PathRules::elements(const std::string& path, std::size_t rootLength) const
{
    std::vector<std::string> result;
    const bool rooted = rootLength > 0;
    std::size_t start = rootLength;
    // When start equals the path's size, one empty element is cut and dropped, so an empty path or
    // a bare root gives an empty list.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == ".") {
            // separators collapse, "." names the folder itself
        } else if (element == "..") {
            // A ".." cancels a real name but not an earlier kept "..": "a/../../b" becomes "..",
            // "b".
            if (!result.empty() && result.back() != "..") {
                result.pop_back();
            } else if (!rooted) {
                result.push_back(element); // a relative path may climb; a root has nothing above it
            }
        } else {
            result.push_back(element);
        }
        start = end + 1;
    }
    return result;
}

std::string PathRules::normalize(const std::string& path) const
{
    const std::string root = rootOf(path);
    const std::size_t rootLength = root == "\\\\" ? 2 : root.size();
    std::string result = root;
    auto parts = elements(path, rootLength);
    // "a\..\C:x" must stay relative: written as "C:x" it would read as a path on drive C.
    if (root.empty() && !parts.empty() && !rootOf(parts.front()).empty()) {
        parts.insert(parts.begin(), ".");
    }
    bool first = true;
    for (const auto& element : parts) {
        if (!first) {
            result += separator();
        }
        result += element;
        first = false;
    }
    return result;
}

std::string PathRules::NormalizeForCompare(const std::string& path) const
{
    std::string result = normalize(path);
    if (m_style == Style::Windows) {
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return result;
}

bool PathRules::IsSamePath(const std::string& a, const std::string& b) const
{
    return NormalizeForCompare(a) == NormalizeForCompare(b);
}

bool PathRules::IsSameOrInside(const std::string& path, const std::string& base) const
{
    const std::string normalizedPath = NormalizeForCompare(path);
    std::string normalizedBase = NormalizeForCompare(base);
    // Trailing separators go so that a root works as a base: "C:\" becomes "c:", and "c:\x" then
    // has its separator right behind the base. "/" shrinks to an empty string, which the first
    // character of "/x" follows in the same way.
    while (!normalizedBase.empty() && isSeparator(normalizedBase.back())) {
        normalizedBase.pop_back();
    }
    if (normalizedPath == normalizedBase) {
        return true;
    }
    // The character after the shared prefix must be a separator; without that test "/opt/app2"
    // would count as inside "/opt/app".
    return normalizedPath.size() > normalizedBase.size()
           && normalizedPath.compare(0, normalizedBase.size(), normalizedBase) == 0
           && isSeparator(normalizedPath[normalizedBase.size()]);
}

std::string PathRules::join(const std::string& folder, const std::string& name) const
{
    if (folder.empty()) {
        return name;
    }
    if (isSeparator(folder.back())) {
        return folder + name;
    }
    return folder + separator() + name;
}

std::string PathRules::parent(const std::string& path) const
{
    const std::string root = rootOf(path);
    const std::size_t rootLength = root == "\\\\" ? 2 : root.size();
    auto parts = elements(path, rootLength);
    const std::size_t uncShare = root == "\\\\" ? 2 : 0; // "\\server\share" is itself a root
    // "C:\a" has one element and a root, so its parent is "C:\"; a lone "a" has no root to fall
    // back on and gives an empty string.
    if (parts.size() <= uncShare || (parts.size() == 1 && root.empty())) {
        return {};
    }
    parts.pop_back();
    std::string result = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += separator();
        }
        result += parts[i];
    }
    return result;
}

std::string PathRules::lastElement(const std::string& path) const
{
    const std::string root = rootOf(path);
    const auto parts = elements(path, root == "\\\\" ? 2 : root.size());
    return parts.empty() ? std::string() : parts.back();
}

bool PathRules::isRoot(const std::string& path) const
{
    const std::string root = rootOf(path);
    if (root.empty()) {
        return false;
    }
    const auto parts = elements(path, root == "\\\\" ? 2 : root.size());
    // A network path still counts as a root with up to two elements, server and share; other roots
    // must have none behind them.
    return parts.size() <= (root == "\\\\" ? 2u : 0u);
}

} // namespace qv::updater
