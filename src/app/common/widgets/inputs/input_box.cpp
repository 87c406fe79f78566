/*
 * Couples a one-line editor with the rounded box painted behind it. FieldLineEdit turns a field's
 * traits into Qt settings and paints its own hint over the empty editor, while InputBox lays out
 * prefix, editor and suffix in one row and paints only fill and border. The composition text kept
 * from input method events decides, together with the committed text, whether the hint shows.
 * InputBox takes over the widgets handed to it as their parent.
 */
#include "input_box.h"

#include "password_input_suffix.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>

namespace qv {

FieldLineEdit::FieldLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    // The style sheet only sets what the palette cannot: the bullet drawn for hidden characters.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px; "
                                 "lineedit-password-character: 8226; }"));
}

void FieldLineEdit::setHint(const QString& text, const FieldTextStyle& style)
{
    m_hint = text;
    m_hintStyle = style;
    update();
}

void FieldLineEdit::setTextStyle(const FieldTextStyle& style)
{
    inputLook::applyTextStyle(this, style);
}

void FieldLineEdit::applyTraits(const FieldInputTraits& traits)
{
    setEchoMode(traits.obscured ? QLineEdit::Password : QLineEdit::Normal);
    setReadOnly(traits.readOnly);
    Qt::InputMethodHints hints = Qt::ImhNone;
    // A secure field skips the whole else branch, so its keyboard type, autocorrect, suggestion
    // and capitalization settings have no effect here.
    if (traits.secure) {
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin;
        // A secure field whose characters are visible gets the hints above but not the hidden-text
        // one.
        if (traits.obscured) {
            hints |= Qt::ImhHiddenText;
        }
    } else {
        if (!traits.autocorrect || !traits.enableSuggestions) {
            hints |= Qt::ImhNoPredictiveText;
        }
        switch (traits.keyboardType) {
        case KeyboardType::Number:
            hints |= Qt::ImhPreferNumbers;
            break;
        case KeyboardType::VisiblePassword:
            hints |= Qt::ImhPreferLatin | Qt::ImhNoPredictiveText;
            break;
        case KeyboardType::Text:
            break;
        }
        switch (traits.capitalization) {
        case TextCapitalization::None:
            hints |= Qt::ImhNoAutoUppercase;
            break;
        case TextCapitalization::Characters:
            hints |= Qt::ImhPreferUppercase;
            break;
        // Neither adds a hint, which leaves capitalization to the input method's default.
        case TextCapitalization::Words:
        case TextCapitalization::Sentences:
            break;
        }
    }
    // Set after the echo mode, which resets the hints of its own.
    setInputMethodHints(hints);
}

bool FieldLineEdit::isHintShown() const
{
    // text() does not contain the composition in progress, so without the m_preedit test the hint
    // would be painted under the characters being composed.
    return text().isEmpty() && m_preedit.isEmpty() && !m_hint.isEmpty();
}

void FieldLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!isHintShown()) {
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect textArea = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    QPainter painter(this);
    painter.setFont(m_hintStyle.font);
    painter.setPen(m_hintStyle.color);
    // Measured with the hint's own font, which may differ from the editor's, so the cut matches
    // what is drawn.
    const QString elided = QFontMetricsF(m_hintStyle.font).elidedText(m_hint, Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}

void FieldLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Stored before the base class handles the event: a commit makes QLineEdit emit its text
    // signals, and a slot that asks isComposing() must already see the new state.
    m_preedit = event->preeditString();
    QLineEdit::inputMethodEvent(event);
}

void FieldLineEdit::focusOutEvent(QFocusEvent* event)
{
    // A composition that ends with the loss of focus must not leave isComposing() true and the
    // hint suppressed.
    m_preedit.clear();
    QLineEdit::focusOutEvent(event);
}

void FieldLineEdit::mousePressEvent(QMouseEvent* event)
{
    // The base class places the cursor first, so slots on tapped() find the press already handled.
    // A read-only field emits the signal too.
    QLineEdit::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit tapped();
    }
}

InputBox::InputBox(FieldLineEdit* edit, InputBoxLook look, QWidget* parent)
    : QWidget(parent)
    , m_edit(edit)
    , m_look(look)
{
    setObjectName(QStringLiteral("inputBox"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_look.padding.left(), 0, m_look.padding.right(), 0);
    layout->setSpacing(0);
    m_edit->setParent(this);
    // Only the side padding goes to the layout; top and bottom become text margins, so the editor
    // fills the box's height and a click in that padding still lands in it.
    m_edit->setTextMargins(0, m_look.padding.top(), 0, m_look.padding.bottom());
    layout->addWidget(m_edit, 1);
}

void InputBox::setPrefix(QWidget* prefix)
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (m_prefix != nullptr) {
        row->removeWidget(m_prefix);
        // Deferred deletion lets a prefix be replaced from within one of its own signal handlers.
        m_prefix->deleteLater();
    }
    m_prefix = prefix;
    if (m_prefix != nullptr) {
        m_prefix->setParent(this);
        row->insertWidget(0, m_prefix, 0, Qt::AlignVCenter);
        row->insertSpacing(1, 12);
    }
}

void InputBox::setSuffix(QWidget* suffix, QSize maxSize)
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (m_suffix != nullptr) {
        row->removeWidget(m_suffix);
        m_suffix->deleteLater();
    }
    m_suffix = suffix;
    if (m_suffix == nullptr) {
        return;
    }
    m_suffix->setParent(this);
    // A default QSize is -1 × -1 and therefore invalid, while 0 × 0 counts as valid and would
    // shrink the suffix to nothing.
    if (maxSize.isValid()) {
        m_suffix->setMaximumSize(maxSize);
    }
    row->addWidget(m_suffix, 0, Qt::AlignVCenter);
    // Reparenting hides a widget, so a suffix set while the box is on screen would otherwise stay
    // invisible.
    m_suffix->show();
}

void InputBox::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel border on whole pixels: a box 50 high is drawn from
    // 0.5 to 49.5, and the line is neither clipped nor blurred.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Caps the radius at a half circle: for a box 50 high the limit is 49 / 2 = 24.5, so a radius
    // of 30 gives a pill shape.
    const double radius = std::min(m_look.radius, box.height() / 2);
    painter.setPen(m_look.border.isValid() ? QPen(m_look.border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_look.fill);
    painter.drawRoundedRect(box, radius, radius);
}

QWidget* fieldSuffix(QWidget* suffixIcon, bool secure)
{
    if (!secure) {
        return suffixIcon;
    }
    // Created without a parent; InputBox::setSuffix gives it one. A secure field gets this wrapper
    // even when suffixIcon is null.
    return new PasswordInputSuffix(suffixIcon);
}

} // namespace qv
