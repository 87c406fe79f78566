#pragma once

#include <QString>

#include <optional>

namespace qv {

// How a list page names the people bound to what it deletes.
enum class DeleteFailureLabels
{
    // Rooms and devices: both manager labels read "已绑定人员".
    rooms,
    // Wards, staff and patients: "已绑定责任人" reads "已绑定负责人".
    wards,
};

// A refused delete's server message as the toast shows it: bindings gathered into one sentence
// "存在绑定关系，禁止删除。..." and other refusals worded alike; any other message unchanged; an absent
// or blank one "删除失败，请稍后重试". With deviceGroups a message that already lists bindings per
// device is shown as it came (after its blanks and punctuation are tidied).
[[nodiscard]] QString formatDeleteFailureMessage(const std::optional<QString>& message,
                                                 DeleteFailureLabels labels,
                                                 bool deviceGroups = false);

// Blanks, colons, semicolons and commas made uniform, as the binding search expects them.
[[nodiscard]] QString normalizeDeleteFailureText(const QString& text);

} // namespace qv
