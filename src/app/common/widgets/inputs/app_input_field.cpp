/*
 * Builds a one-line text entry: a FieldLineEdit inside an InputBox, with an optional tinted prefix
 * icon and a suffix. The constructor wires it all from the options, including what Enter does.
 * Later setObscureText passes a changed state on to the edit's traits and to the AsciiInputMode,
 * both of which depend on isSecure.
 */
#include "app_input_field.h"

#include "ascii_input_mode.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "field_formatters.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

// Recolours an icon by its shape: SourceIn keeps the fill only as far as the pixmap is opaque, so
// soft edges stay soft and empty areas stay empty.
[[nodiscard]] QPixmap tintedFieldIcon(const QIcon& icon, int size, const QColor& color, qreal devicePixelRatio)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels but is drawn in logical ones: at a ratio of 2 an icon of
    // 22 is filled 44 wide, and the excess is clipped.
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace

AppInputField::AppInputField(AppInputFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_edit(new FieldLineEdit())
    , m_isPassword(options.isPassword)
    , m_obscureText(options.obscureText)
{
    setObjectName(QStringLiteral("appInputField"));
    m_edit->setObjectName(QStringLiteral("appInputFieldEdit"));
    m_edit->setTextStyle(FieldTextStyle{AppTheme::font(16), inputLook::blackAt(0.87)});
    m_edit->setHint(options.hintText, FieldTextStyle{AppTheme::font(options.hintFontSize), QColor(0xBD, 0xBD, 0xBD)});
    applyTraits();
    installFieldEditRules(m_edit,
                          FieldEditRules{.formatters = options.inputFormatters,
                                         .compositionSafe = false,
                                         .maxLength = options.maxLength});

    const int side = px(AppScale::w(24));
    auto* box = new InputBox(m_edit,
                             InputBoxLook{.fill = options.backgroundColor,
                                          .radius = AppScale::r(options.borderRadius),
                                          .padding = options.contentPadding.value_or(QMargins(side, 0, side, 0))},
                             this);
    box->setFixedHeight(px(AppScale::h(options.height)));
    if (!options.prefixIcon.isNull()) {
        auto* prefix = new QLabel();
        prefix->setObjectName(QStringLiteral("appInputFieldPrefixIcon"));
        prefix->setPixmap(tintedFieldIcon(options.prefixIcon, 22, options.iconColor, devicePixelRatioF()));
        box->setPrefix(prefix);
    }
    box->setSuffix(fieldSuffix(options.suffixIcon, isSecure()), options.suffixIconConstraints);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(box);

    if (options.onTap) {
        connect(m_edit, &FieldLineEdit::tapped, this, options.onTap);
    }
    connect(m_edit,
            &QLineEdit::returnPressed,
            this,
            [this,
             action = options.textInputAction,
             complete = std::move(options.onEditingComplete),
             submit = std::move(options.onSubmitted)] {
                // A completion action replaces the move to the next field, so it must move the
                // focus itself if that is wanted. The submit action runs after either.
                if (complete) {
                    complete();
                } else if (action == TextInputAction::Next) {
                    focusNextChild();
                }
                if (submit) {
                    submit(m_edit->text());
                }
            });
    // The edit becomes its parent and deletes it.
    m_asciiInputMode = new AsciiInputMode(m_edit, isSecure());
}

void AppInputField::setObscureText(bool obscureText)
{
    if (obscureText == m_obscureText) {
        return;
    }
    // Set before the two calls, because isSecure reads it. For a password field isSecure stays
    // true, so the input mode is left alone; otherwise showing the text also ends the ASCII mode.
    m_obscureText = obscureText;
    applyTraits();
    m_asciiInputMode->setObscureText(isSecure());
}

void AppInputField::applyTraits()
{
    // A password whose characters are shown is secure but not obscured.
    m_edit->applyTraits(FieldInputTraits{.secure = isSecure(), .obscured = m_obscureText});
}

} // namespace qv
