#pragma once

#include "input_look.h"

#include <QLineEdit>
#include <QSize>

#include <optional>

namespace qv {

enum class KeyboardType
{
    Text,
    Number,
    VisiblePassword,
};

enum class TextCapitalization
{
    None,
    Words,
    Sentences,
    Characters,
};

// How a field takes input, in the terms the forms use.
struct FieldInputTraits
{
    // The field holds a secret: no autocorrection, no suggestions, ASCII keyboard, whatever the
    // other flags say.
    bool secure = false;
    // Characters are drawn as "•".
    bool obscured = false;
    bool autocorrect = true;
    bool enableSuggestions = true;
    KeyboardType keyboardType = KeyboardType::Text;
    TextCapitalization capitalization = TextCapitalization::None;
    bool readOnly = false;
};

// The one-line editor of the shared fields: no frame, transparent, a hint drawn in a style of its
// own while the field is empty and nothing is being composed.
class FieldLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit FieldLineEdit(QWidget* parent = nullptr);

    void setHint(const QString& text, const FieldTextStyle& style);

    [[nodiscard]] QString hintText() const
    {
        return m_hint;
    }

    void setTextStyle(const FieldTextStyle& style);

    // Applies the traits as echo mode, read-only flag and input method hints.
    void applyTraits(const FieldInputTraits& traits);

    [[nodiscard]] bool isComposing() const
    {
        return !m_preedit.isEmpty();
    }

    // Whether the hint is drawn now.
    [[nodiscard]] bool isHintShown() const;

signals:
    // A press of the primary button on the field.
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_hint;
    FieldTextStyle m_hintStyle;
    QString m_preedit;
};

struct InputBoxLook
{
    QColor fill = inputLook::kFillColor;
    double radius = 0;
    QMargins padding;
    // Invalid: no border.
    QColor border;
};

// The rounded box around an editor: an optional prefix icon, the editor, an optional suffix view
// at the right end limited to a size.
class InputBox : public QWidget
{
    Q_OBJECT

public:
    InputBox(FieldLineEdit* edit, InputBoxLook look, QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* edit() const
    {
        return m_edit;
    }

    void setPrefix(QWidget* prefix);
    // maxSize: invalid means no bound.
    void setSuffix(QWidget* suffix, QSize maxSize = {});

    [[nodiscard]] QWidget* suffix() const
    {
        return m_suffix;
    }

    [[nodiscard]] const InputBoxLook& look() const
    {
        return m_look;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FieldLineEdit* m_edit;
    InputBoxLook m_look;
    QWidget* m_prefix = nullptr;
    QWidget* m_suffix = nullptr;
};

// The trailing view of a field: a secure field puts the caller's view inside the password suffix,
// which adds the caps-lock hint; any other field keeps it as given (may be null).
[[nodiscard]] QWidget* fieldSuffix(QWidget* suffixIcon, bool secure);

} // namespace qv
