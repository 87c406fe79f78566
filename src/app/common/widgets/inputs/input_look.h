#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

namespace qv {

// A font with the colour it is drawn in.
struct FieldTextStyle
{
    QFont font;
    QColor color;
};

// The shared look of the edit fields, in logical pixels of the current screen scale.
namespace inputLook {

inline const QColor kFillColor{0xF2, 0xF3, 0xF5};
inline const QColor kHintColor{0x9E, 0x9E, 0x9E};
inline const QColor kDarkGrey{0x61, 0x61, 0x61};
inline const QColor kDarkSlate{0x33, 0x41, 0x55};
inline const QColor kBorderColor{0xE0, 0xE0, 0xE0};
inline const QColor kSelectedRowColor{0xEE, 0xEE, 0xEE};

// Black at a fraction of full opacity, as text and icons of enabled and disabled controls use it.
[[nodiscard]] QColor blackAt(double opacity);

[[nodiscard]] double editFieldHeight();
[[nodiscard]] QMargins editFieldContentPadding();
// The theme's small headline style at the field text size; in `color` or the style's own.
[[nodiscard]] FieldTextStyle queryTextStyle(std::optional<QColor> color = std::nullopt);
[[nodiscard]] FieldTextStyle editFieldTextStyle(std::optional<QColor> color = std::nullopt);
[[nodiscard]] FieldTextStyle queryHintTextStyle();

// Applies a style's font and text colour to a widget.
void applyTextStyle(QWidget* widget, const FieldTextStyle& style);

// Sets the colour a widget and the children that keep their parent's palette draw text in.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace inputLook

// One line of text centred in the widget, drawn smaller when it does not fit the width.
class ShrinkToFitLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ShrinkToFitLabel(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] QString text() const
    {
        return m_text;
    }

    // The font the text is drawn in at the current width.
    [[nodiscard]] QFont fittedFont() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// The label cell in front of a form field: fixed width, the field's height, text centred.
[[nodiscard]] QWidget* buildInputLabel(const QString& text, QWidget* parent = nullptr);

// The label cell of a search row: "text:" in dark grey on one line, shrunk to fit a cell of a
// design width.
[[nodiscard]] QWidget* buildInputSearchLabel(const QString& text, double width, QWidget* parent = nullptr);

} // namespace qv
