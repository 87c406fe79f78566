#include "input_form_field.h"

#include "ascii_input_mode.h"
#include "common/style/app_theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

[[nodiscard]] FieldTextStyle hintStyle()
{
    QFont font = AppTheme::current().text.headlineSmall;
    const double size = font.pixelSize() > 0 ? font.pixelSize() : 16;
    font.setPixelSize(static_cast<int>(std::clamp(size - 2, 10.0, 999.0)));
    return {font, inputLook::kHintColor};
}

[[nodiscard]] InputFieldLook inputFormFieldLook()
{
    const FieldTextStyle text{AppTheme::font(16), inputLook::blackAt(0.87)};
    constexpr int horizontal = 16;
    constexpr int vertical = 12;
    const double lineHeight = QFontMetricsF(text.font).height();
    return InputFieldLook{
        .box = InputBoxLook{.fill = Qt::transparent,
                            .radius = 0,
                            .padding = QMargins(horizontal, vertical, horizontal, vertical),
                            .border = {}},
        .height = std::ceil(lineHeight) + 2 * vertical,
        .text = text,
        .hint = hintStyle(),
    };
}

} // namespace

InputFormField::InputFormField(InputFormFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_isPassword(options.isPassword)
{
    setObjectName(QStringLiteral("inputFormField"));
    m_label = new QLabel(options.label, this);
    m_label->setObjectName(QStringLiteral("inputFormFieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    inputLook::applyTextStyle(m_label, FieldTextStyle{AppTheme::current().text.bodyMedium, inputLook::kDarkGrey});

    InputFieldOptions field;
    field.hintText = options.hint;
    field.isPassword = options.isPassword;
    field.obscureText = options.obscureText.value_or(options.isPassword);
    field.inputFormatters = std::move(options.inputFormatters);
    field.compositionSafeFormatters = false;
    field.validator = std::move(options.validator);
    field.suffixIcon = options.suffixIcon;
    field.suffixIconConstraints = options.suffixIconConstraints;
    m_control = new InputFieldControl(kMaxLength, options.label, field, inputFormFieldLook(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_label);
    column->addWidget(m_control);

    if (options.onChanged) {
        connect(lineEdit(), &QLineEdit::textEdited, this, options.onChanged);
    }
    if (m_isPassword) {
        m_asciiInputMode = new AsciiInputMode(lineEdit(), true);
    }
}

void InputFormField::setObscureText(bool obscureText)
{
    lineEdit()->applyTraits(FieldInputTraits{.secure = m_isPassword, .obscured = obscureText});
}

} // namespace qv
