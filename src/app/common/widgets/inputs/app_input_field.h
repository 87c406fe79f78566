#pragma once

#include "common/utils/input_formatters.h"
#include "input_box.h"

#include <QIcon>

#include <functional>
#include <optional>

namespace qv {

class AsciiInputMode;

enum class TextInputAction
{
    // Enter moves the focus to the next field.
    Next,
    Done,
};

struct AppInputFieldOptions
{
    QString hintText;
    double hintFontSize = 16;
    QIcon prefixIcon;
    // Hides the characters; with isPassword unset it still makes the field secure.
    bool obscureText = false;
    bool isPassword = false;
    std::function<void()> onTap;
    std::function<void(const QString&)> onSubmitted;
    std::function<void()> onEditingComplete;
    double height = 60;
    // 0: no limit.
    int maxLength = 0;
    TextInputFormatterList inputFormatters;
    TextInputAction textInputAction = TextInputAction::Done;
    QColor iconColor = inputLook::kDarkGrey;
    // Owned by the field from then on.
    QWidget* suffixIcon = nullptr;
    QSize suffixIconConstraints;
    // Absent: 24 (width-scaled) left and right.
    std::optional<QMargins> contentPadding;
    QColor backgroundColor = inputLook::kFillColor;
    double borderRadius = 0;
};

// The input of the wide sign-in form: a coloured box with a prefix icon and the caller's suffix. A
// password field stays secure (no suggestions, ASCII input while focused) also while its
// characters are shown.
class AppInputField : public QWidget
{
    Q_OBJECT

public:
    explicit AppInputField(AppInputFieldOptions options, QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_edit;
    }

    [[nodiscard]] bool isSecure() const
    {
        return m_isPassword || m_obscureText;
    }

    // The owner's eye button flips this.
    void setObscureText(bool obscureText);

    [[nodiscard]] AsciiInputMode* asciiInputMode() const
    {
        return m_asciiInputMode;
    }

private:
    void applyTraits();

    FieldLineEdit* m_edit;
    bool m_isPassword;
    bool m_obscureText;
    AsciiInputMode* m_asciiInputMode;
};

} // namespace qv
