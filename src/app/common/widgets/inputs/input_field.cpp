/*
 * Builds labelled form fields and runs their validation and error display. InputField puts a label
 * beside an InputFieldControl, which stacks the edit box over a FlashingErrorText. Validation
 * reads the editor's text and either shows a changed message through showError or, when the same
 * message comes twice running, raises the flash counter that the error line listens to. Edits take
 * a third path and replay an error still on show. The error line wraps its text once to measure
 * and again to paint, and both passes must agree.
 */
#include "input_field.h"

#include "ascii_input_mode.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace qv {

namespace {

[[nodiscard]] InputFieldLook formFieldLook()
{
    return InputFieldLook{
        .box = InputBoxLook{.fill = inputLook::kFillColor,
                            .radius = AppScale::r(20),
                            .padding = inputLook::editFieldContentPadding(),
                            .border = {}},
        .height = inputLook::editFieldHeight(),
        .text = inputLook::queryTextStyle(),
        .hint = inputLook::queryHintTextStyle(),
    };
}

} // namespace

QString defaultHintFor(const QString& label)
{
    return QStringLiteral("输入") + label;
}

FlashingErrorText::FlashingErrorText(const Observable<int>* flashCounter, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_maxLines(maxLines)
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("flashingErrorText"));
    QFont font = AppTheme::current().text.bodySmall;
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, AppTheme::current().colors.error);
    setPalette(palette);
    // The Minimum policy makes the hinted height a floor, so a layout may not squeeze the
    // message's lines.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    m_fade->setStartValue(kStartOpacity);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
    setFlashCounter(flashCounter);
    // Hidden until setMessage brings a text, so an empty error line takes no room in the form.
    hide();
}

void FlashingErrorText::setFlashCounter(const Observable<int>* flashCounter)
{
    // Assigning the new subscription replaces the one held for the earlier counter.
    m_counterSubscription =
        flashCounter == nullptr ? Subscription() : flashCounter->listen([this](const int&) { replay(); });
}

void FlashingErrorText::setMessage(const QString& message)
{
    // An unchanged empty message also ends up here, but replay() ignores it.
    if (message == m_message) {
        replay();
        return;
    }
    m_message = message;
    m_replayCount = 0;
    // A fade still running for the old message is stopped and the opacity restored, or the new
    // text would start out dimmed.
    m_fade->stop();
    m_opacity = 1.0;
    setVisible(!m_message.isEmpty());
    // The height depends on the message, so the layout has to ask for it again.
    updateGeometry();
    update();
}

bool FlashingErrorText::isFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

void FlashingErrorText::replay()
{
    // A replay on a page that is not visible is dropped: it neither counts nor runs later.
    if (m_message.isEmpty() || !isVisible()) {
        return;
    }
    ++m_replayCount;
    m_fade->stop();
    // fadeDuration is read at each replay, so a change to it applies from the next one.
    m_fade->setDuration(static_cast<int>(fadeDuration.count()));
    m_opacity = kStartOpacity;
    m_fade->start();
    update();
}

double FlashingErrorText::lineHeight() const
{
    const QFontMetricsF metrics(font());
    // pixelSize() is -1 for a font sized in points; the font's own height stands in then.
    const double size = font().pixelSize() > 0 ? font().pixelSize() : metrics.height();
    // A 20-pixel font gives 24, unless the font itself is taller, say 27, which then wins. Lines
    // therefore never overlap, and the leading in paintEvent is never negative.
    return std::max(size * kLineHeight, metrics.height());
}

FlashingErrorText::Layout FlashingErrorText::measure(int width) const
{
    const QMargins margins = contentsMargins();
    // The floor of 1 keeps the line width positive while the widget is still narrower than its
    // margins.
    const int available = std::max(1, width - margins.left() - margins.right());
    QTextLayout layout(m_message, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Layout result;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The line takes up its text only when given a width, so this must come before the next
        // createLine().
        line.setLineWidth(available);
        // The line past the limit is created just to learn whether text is left over. With a limit
        // of 2 and a text of three lines, the third sets cut and lines stays 2.
        if (result.lines == m_maxLines) {
            result.cut = true;
            break;
        }
        ++result.lines;
    }
    layout.endLayout();
    return result;
}

int FlashingErrorText::shownLineCount() const
{
    return measure(width()).lines;
}

bool FlashingErrorText::isCut() const
{
    return measure(width()).cut;
}

int FlashingErrorText::heightForWidth(int width) const
{
    if (m_message.isEmpty()) {
        return 0;
    }
    const QMargins margins = contentsMargins();
    // Rounded up so that the last line is not clipped: two lines of 19.2 make 38.4, hence 39, plus
    // the margins.
    return margins.top() + margins.bottom() + static_cast<int>(std::ceil(measure(width).lines * lineHeight()));
}

QSize FlashingErrorText::sizeHint() const
{
    // Keeps a widget not yet laid out from asking for the height of a text wrapped at a few
    // pixels.
    const int width = std::max(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize FlashingErrorText::minimumSizeHint() const
{
    // No minimum width, so a long message wraps instead of widening the form.
    return {0, heightForWidth(width())};
}

void FlashingErrorText::paintEvent(QPaintEvent* /*event*/)
{
    if (m_message.isEmpty()) {
        return;
    }
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setPen(palette().color(QPalette::WindowText));
    // Font, wrap mode and available width must stay the same as in measure(), or the painted lines
    // would not fit the height reserved for them.
    QTextLayout layout(m_message, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double step = lineHeight();
    // Splits the spare height above and below the text: a step of 24 with a font height of 20
    // moves each line down by 2.
    const double leading = (step - QFontMetricsF(font()).height()) / 2;
    layout.beginLayout();
    // Text past the last permitted line is left out without an ellipsis; isCut() tells that this
    // happened.
    for (int index = 0; index < m_maxLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, index * step + leading));
    }
    layout.endLayout();
    layout.draw(&painter, area.topLeft());
}

InputFieldControl::InputFieldControl(
    int maxLength, const QString& label, const InputFieldOptions& options, const InputFieldLook& look, QWidget* parent)
    : QWidget(parent)
    , m_edit(new FieldLineEdit())
    , m_validator(options.validator)
    , m_maxLength(maxLength)
{
    setObjectName(QStringLiteral("inputFieldControl"));
    m_edit->setObjectName(QStringLiteral("inputFieldEdit"));
    m_edit->setTextStyle(look.text);
    // A hint text that is present but empty counts as given, so the field then shows no hint at
    // all.
    m_edit->setHint(options.hintText.value_or(defaultHintFor(label)), look.hint);
    // Either flag makes the field secure, but only obscureText hides the characters: a password
    // field without it keeps its text readable.
    const bool secure = options.isPassword || options.obscureText;
    m_edit->applyTraits(FieldInputTraits{
        .secure = secure,
        .obscured = options.obscureText,
        .autocorrect = options.autocorrect,
        .enableSuggestions = options.enableSuggestions,
        .keyboardType = secure ? KeyboardType::VisiblePassword : options.keyboardType,
        .capitalization = options.textCapitalization,
        .readOnly = options.readOnly,
    });
    installFieldEditRules(m_edit,
                          FieldEditRules{.formatters = options.inputFormatters,
                                         .compositionSafe = options.compositionSafeFormatters,
                                         .maxLength = maxLength});
    // An empty std::function must not be connected, since calling it would throw
    // std::bad_function_call at the first press.
    if (options.onTap) {
        connect(m_edit, &FieldLineEdit::tapped, this, options.onTap);
    }

    m_box = new InputBox(m_edit, look.box, this);
    m_box->setFixedHeight(px(look.height));
    m_box->setSuffix(fieldSuffix(options.suffixIcon, secure), options.suffixIconConstraints);

    m_error = new FlashingErrorText(&m_flashCounter, kErrorMaxLines, this);
    m_error->setObjectName(QStringLiteral("inputFieldError"));
    // The gap above the message is a margin of the error line rather than column spacing, so it
    // disappears with the line.
    m_error->setContentsMargins(px(AppScale::w(20)), px(AppScale::h(6)), 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_box);
    column->addWidget(m_error);

    // Typing does not validate, but an error that is still shown flashes at every edit.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        if (!m_errorMessage.isEmpty()) {
            // Goes straight to the error line because showError() returns early for an unchanged
            // message; here that repeat is what triggers the replay. textEdited is not emitted for
            // setText(), so text set by code causes no flash through this signal.
            m_error->setMessage(m_errorMessage);
        }
    });
}

QString InputFieldControl::text() const
{
    return m_edit->text();
}

void InputFieldControl::setLoadedText(const QString& text)
{
    setTextUnformatted(m_edit, text);
}

std::optional<QString> InputFieldControl::validate()
{
    if (!m_validator) {
        return std::nullopt;
    }
    const std::optional<QString> result = m_validator(m_edit->text());
    // An absent result and an empty message both mean the text is acceptable.
    const QString message = result.value_or(QString());
    // Only two equal failures in a row flash: "A" then "A" raises the counter, while "A", an
    // accepted text and "A" shows the message plainly again.
    if (!message.isEmpty() && m_lastMessage == result) {
        m_flashCounter.set(m_flashCounter.get() + 1);
    }
    m_lastMessage = result;
    // After a flash the message equals the one on show, so this call does nothing and the error is
    // not replayed twice.
    showError(message);
    if (message.isEmpty()) {
        return std::nullopt;
    }
    return message;
}

void InputFieldControl::showError(const QString& message)
{
    if (message == m_errorMessage) {
        return;
    }
    m_errorMessage = message;
    m_error->setMessage(message);
}

InputField::InputField(int maxLength, const QString& label, InputFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_secure(options.isPassword || options.obscureText)
    , m_autofocus(options.autofocus)
{
    setObjectName(QStringLiteral("inputField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* labelCell = buildInputLabel(label, this);
    row->addWidget(labelCell, 0, Qt::AlignTop);
    row->addSpacing(px(AppScale::w(20)));
    m_control = new InputFieldControl(maxLength, label, options, formFieldLook(), this);
    row->addWidget(m_control, 1, Qt::AlignTop);
    // Follows the same two flags as the control's secure setting, so a password field with visible
    // characters is included.
    if (m_secure) {
        m_asciiInputMode = new AsciiInputMode(m_control->lineEdit(), true);
    }
}

void InputField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_autofocus) {
        m_autofocus = false; // only when first shown, as a page opens
        // Focus is requested on the first show event because in the constructor the field is not
        // yet on screen.
        lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}

InputField* buildInputField(int maxLength, const QString& label, InputFieldOptions options, QWidget* parent)
{
    return new InputField(maxLength, label, std::move(options), parent);
}

bool validateInputFields(QWidget* form)
{
    bool valid = true;
    for (InputFieldControl* control : form->findChildren<InputFieldControl*>()) {
        // validate() stands left of && on purpose: with the operands swapped, the first failure
        // would short-circuit the rest, and later fields would not show their messages. A form
        // without fields is valid.
        valid = !control->validate().has_value() && valid;
    }
    return valid;
}

} // namespace qv

namespace qv {

InputField* buildDateInputField(
    const QString& hintText, std::function<void()> onTap, bool readOnly, TextValidator validator, QWidget* parent)
{
    InputFieldOptions options;
    options.hintText = hintText;
    options.onTap = std::move(onTap);
    // Independent of onTap: a read-only field still reports presses, so the callback runs although
    // nothing can be typed.
    options.readOnly = readOnly;
    options.validator = std::move(validator);
    options.keyboardType = KeyboardType::Number;
    // The order matters: the digit filter would strip the separators if it ran second. Typing
    // 20240131 thus ends as 2024-01-31.
    options.inputFormatters = {
        std::make_shared<const FilteringTextInputFormatter>(FilteringTextInputFormatter::digitsOnly()),
        std::make_shared<const YearMonthDayInputFormatter>(),
    };
    options.compositionSafeFormatters = false;
    // The limit of 10 covers eight digits and two separators.
    return buildInputField(10, QStringLiteral("出生日期"), std::move(options), parent);
}

} // namespace qv
