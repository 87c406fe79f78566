#pragma once

#include <string>
#include <vector>

namespace qv::updater {

// Lexical path rules; nothing here touches the file system. Windows: "\" and "/" both separate,
// ASCII letters compare without case. POSIX: "/" only, case-sensitive.
class PathRules
{
public:
    enum class Style
    {
        Windows,
        Posix,
    };

    explicit PathRules(Style style);

    [[nodiscard]] static PathRules native();

    [[nodiscard]] Style style() const
    {
        return m_style;
    }

    [[nodiscard]] char separator() const;
    // Separators unified and collapsed, "." dropped, an element with a following ".." dropped, root kept.
    [[nodiscard]] std::string normalize(const std::string& path) const;
    // normalize, then (Windows) ASCII letters folded to lower case.
    [[nodiscard]] std::string NormalizeForCompare(const std::string& path) const;
    [[nodiscard]] bool IsSamePath(const std::string& a, const std::string& b) const;
    [[nodiscard]] bool IsSameOrInside(const std::string& path, const std::string& base) const;

    [[nodiscard]] std::string join(const std::string& folder, const std::string& name) const;
    // The normalised parent; empty when the path is a root or a single relative element.
    [[nodiscard]] std::string parent(const std::string& path) const;
    [[nodiscard]] std::string lastElement(const std::string& path) const;
    // True for "/", "C:\", "\\server\share" and the like: a folder with no parent.
    [[nodiscard]] bool isRoot(const std::string& path) const;

private:
    [[nodiscard]] bool isSeparator(char c) const;
    [[nodiscard]] std::string rootOf(const std::string& path) const;
    [[nodiscard]] std::vector<std::string> elements(const std::string& path, std::size_t rootLength) const;

    Style m_style;
};

} // namespace qv::updater
