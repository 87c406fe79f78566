/*
 * Draws and lays out the building blocks of a settings page: titled cards, rows, chips, hint
 * boxes, switches and bound text fields. Widgets passed in by the caller are taken into the
 * layouts here, so Qt's parent chain deletes them with the piece that holds them. Frames are
 * painted by hand in the paintEvent overrides, while texts and icons are child labels lying over
 * them. The text field is the one piece tied to outside state: it copies its text to and from an
 * Observable, which must outlive it.
 */
#include "setting_card.h"

#include "common/style/app_theme.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "setting_icons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

const QColor tileColor(0xF8, 0xFA, 0xFC);

// The pixmap is rendered once, in the given colour and size, so a different colour needs a new
// label or pixmap.
QLabel* iconLabel(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(settingIcon(name, color, size));
    label->setFixedSize(size, size);
    return label;
}

// Plain text is set before the text itself, so a value that happens to contain markup is shown
// literally instead of being parsed as rich text. The colour goes in through the palette, which
// leaves the label free of a style sheet.
QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(AppTheme::font(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

SettingSectionTitle::SettingSectionTitle(const QString& title, QWidget* titleAction, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingSectionTitle"));
    setMinimumHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedSize(4, 18);
    // A bare QWidget paints no background of its own; with this flag Qt fills it with the
    // palette's Window colour, which is what makes the accent bar visible.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, SettingPalette::accent);
    bar->setPalette(palette);
    row->addWidget(bar);
    row->addSpacing(16);
    auto* label = textLabel(title, 18, QFont::Bold, SettingPalette::title, this);
    label->setObjectName(QStringLiteral("settingSectionTitleText"));
    row->addWidget(label);
    if (titleAction != nullptr) {
        row->addSpacing(6);
        row->addWidget(titleAction);
    }
    // The stretch takes the free width, keeping the title and its action at the left and pushing
    // the trailing element to the right end.
    row->addStretch(1);
    if (trailing != nullptr) {
        row->addWidget(trailing);
    }
}

// The child must not be null, as it goes straight into the layout. With expandChild it gets all
// the height left under the title; otherwise the spacer at the end takes up spare height, so a
// child that does not ask to grow stays right under the title.
SettingCard::SettingCard(
    const QString& title, QWidget* child, QWidget* titleAction, QWidget* trailing, bool expandChild, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(new SettingSectionTitle(title, titleAction, trailing, this));
    column->addWidget(child, expandChild ? 1 : 0);
    if (!expandChild) {
        column->addStretch(0);
    }
}

void SettingCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SettingPalette::border, 1));
    painter.setBrush(Qt::white);
    // A pen 1 wide is centred on the outline, so the rectangle is moved in by half a pixel: on a
    // card 100 wide the outline runs from 0.5 to 99.5 and the border fills whole pixels instead of
    // being cut at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

SettingSwitch::SettingSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    // Buttons are not checkable by default; with this the base class flips the checked state on a
    // click, and paintEvent only has to read it.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize SettingSwitch::sizeHint() const
{
    return {44, 24};
}

// The geometry follows the widget's size. At the hinted 44 by 24 the track is 42 by 22 starting at
// 1, and the knob is 22 - 4 = 18 wide. Off puts it at x = 1 + 2 = 3, on at 43 - 18 - 2 = 23, so a
// gap of 2 stays on either side.
void SettingSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? SettingPalette::accent : QColor(0xD1, 0xD5, 0xDB);
    if (!isEnabled()) {
        fill.setAlpha(110);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// The row is built in an inner content widget, because a tile with a tap action wraps that whole
// row in an ink well, while one without puts it straight into its own layout. Optional parts are
// added left to right only when given, so an absent one leaves no gap behind.
SettingTile::SettingTile(SettingTileOptions options, QWidget* parent)
    : QWidget(parent)
{
    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(0);
    row->addWidget(iconLabel(options.icon, 20, SettingPalette::muted, content));
    row->addSpacing(10);
    auto* texts = new QWidget(content);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* title = textLabel(options.title, 15, QFont::Bold, SettingPalette::title, texts);
    title->setObjectName(QStringLiteral("settingTileTitle"));
    column->addWidget(title);
    if (!options.subtitle.isEmpty()) {
        auto* subtitle = textLabel(options.subtitle, 12, QFont::Normal, SettingPalette::muted, texts);
        subtitle->setObjectName(QStringLiteral("settingTileSubtitle"));
        subtitle->setWordWrap(true);
        column->addWidget(subtitle);
    }
    row->addWidget(texts, 1);
    if (options.value) {
        row->addSpacing(12);
        m_value = textLabel(*options.value, 14, QFont::Bold, SettingPalette::muted, content);
        m_value->setObjectName(QStringLiteral("settingTileValue"));
        m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_value->setMinimumWidth(40);
        // Ignoring the width hint keeps a long value from widening the tile; the label shares the
        // free width equally with the texts, down to its minimum of 40.
        m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_value, 1);
        // The label was made with the raw text; this call replaces it with the cut one and stores
        // the full text and tooltip.
        setValue(*options.value);
    }
    if (options.toggle != nullptr) {
        row->addSpacing(12);
        options.toggle->setParent(content);
        row->addWidget(options.toggle);
    }
    const bool tappable = static_cast<bool>(options.onTap);
    if (tappable) {
        row->addSpacing(8);
        const QString trailing = options.trailingIcon.isEmpty() ? QStringLiteral("chevron") : options.trailingIcon;
        auto* icon = iconLabel(trailing, 18, SettingPalette::muted, content);
        icon->setObjectName(QStringLiteral("settingTileTrailingIcon"));
        row->addWidget(icon);
        m_trailingIcon = icon;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (tappable) {
        // The copy must be taken before the action is moved into the well's options, since
        // setTapEnabled needs it to give the tap back later.
        m_onTap = options.onTap;
        DebouncedInkWellOptions well;
        well.onTap = std::move(options.onTap);
        // The same radius as the tile's painted corners, so the hover colour stays inside the
        // border.
        well.radius = 10;
        well.hoverColor = QColor(0, 0, 0, 10);
        m_well = new DebouncedInkWell(content, well, this);
        m_well->setObjectName(QStringLiteral("settingTileTapSurface"));
        layout->addWidget(m_well);
    } else {
        layout->addWidget(content);
    }
}

// Does nothing on a tile built without a value. The cut is worked out only at this moment, for the
// label's current width but at least 240: a label 100 wide is measured as 240, one 300 wide as
// 300. The full text is kept in a property because the label's own text may end in an ellipsis.
void SettingTile::setValue(const QString& value)
{
    if (m_value == nullptr) {
        return;
    }
    m_value->setToolTip(value);
    const QFontMetrics metrics(m_value->font());
    m_value->setText(metrics.elidedText(value, Qt::ElideRight, std::max(m_value->width(), 240)));
    m_value->setProperty("fullText", value);
}

void SettingTile::setTapEnabled(bool enabled)
{
    if (m_well == nullptr || enabled == m_tapEnabled) {
        return;
    }
    m_tapEnabled = enabled;
    // An empty action takes the tap away without rebuilding the tile. The trailing icon needs no
    // null check, because the constructor creates it exactly when it creates the well.
    m_well->setOnTap(enabled ? m_onTap : TapAction());
    m_trailingIcon->setVisible(enabled);
}

bool SettingTile::isTapEnabled() const
{
    return m_well != nullptr && m_tapEnabled;
}

// Returns the uncut text stored by setValue, or an empty string for a tile that has no value
// label.
QString SettingTile::value() const
{
    return m_value ? m_value->property("fullText").toString() : QString();
}

void SettingTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SettingPalette::border, 1));
    painter.setBrush(tileColor);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

SettingMetricChip::SettingMetricChip(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(textLabel(label, 12, QFont::Normal, SettingPalette::muted, this));
    m_value = textLabel(value, 14, QFont::Bold, SettingPalette::title, this);
    m_value->setObjectName(QStringLiteral("settingMetricValue"));
    row->addWidget(m_value);
    // Maximum keeps the chip from being stretched beyond the width its two labels ask for, and
    // Fixed holds its height.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void SettingMetricChip::setValue(const QString& value)
{
    m_value->setText(value);
}

QString SettingMetricChip::value() const
{
    return m_value->text();
}

void SettingMetricChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SettingPalette::border, 1));
    painter.setBrush(QColor(0xF9, 0xFA, 0xFB));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Starts with an empty message; the text wraps, so a long one grows in height rather than width.
SettingHintBox::SettingHintBox(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    m_text = textLabel({}, 13, QFont::Normal, QColor(0xBE, 0x12, 0x3C), this);
    m_text->setObjectName(QStringLiteral("settingHintText"));
    m_text->setWordWrap(true);
    row->addWidget(m_text);
}

void SettingHintBox::setMessage(const QString& message)
{
    m_text->setText(message);
}

QString SettingHintBox::message() const
{
    return m_text->text();
}

void SettingHintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xFD, 0xA4, 0xAF), 1));
    painter.setBrush(QColor(0xFF, 0xF1, 0xF2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// The field keeps a pointer to the observable, not a copy of its text. The starting text is set
// before the signal is connected, so filling the field does not write back to the observable.
SettingTextField::SettingTextField(Observable<QString>& text,
                                   const QString& label,
                                   const QString& hint,
                                   bool digitsOnly,
                                   int maxLength,
                                   int width,
                                   QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = textLabel(label, 12, QFont::Normal, SettingPalette::muted, this);
    caption->setObjectName(QStringLiteral("settingFieldLabel"));
    column->addWidget(caption);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("settingFieldEdit"));
    m_edit->setPlaceholderText(hint);
    m_edit->setFont(AppTheme::font(14));
    m_edit->setMinimumHeight(36);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #D1D5DB; border-radius: 8px; padding: 0 10px;"
                                         " background: white; } QLineEdit:disabled { background: #F3F4F6; color: "
                                         "#9CA3AF; } QLineEdit:focus { border-color: #2563EB; }"));
    // Zero or a negative length leaves the line edit's own default limit in place.
    if (maxLength > 0) {
        m_edit->setMaxLength(maxLength);
    }
    if (digitsOnly) {
        // The star also accepts an empty text, so the user can clear the field.
        m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_edit));
        m_edit->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    m_edit->setText(text.get());
    column->addWidget(m_edit);
    setFixedWidth(width);
    Observable<QString>* bound = &text;
    connect(m_edit, &QLineEdit::textChanged, this, [bound](const QString& typed) { bound->set(typed); });
    // The comparison ends the round trip: typing sets the observable, and the listener then finds
    // the same text and leaves the edit alone. Without it, setText would throw the cursor to the
    // end while the user types in the middle. A value set from elsewhere differs and is shown.
    m_subscription = text.listen([this](const QString& value) {
        if (m_edit->text() != value) {
            m_edit->setText(value);
        }
    });
}

TableActionIconButton* settingHistoryButton(TapAction onPressed, QWidget* parent)
{
    TableActionIconButtonOptions options;
    options.tooltip = QStringLiteral("查看修改历史");
    options.icon = QIcon(settingIcon(QStringLiteral("history"), QColor(0x37, 0x41, 0x51), 20));
    options.onPressed = std::move(onPressed);
    options.minimumInterval = std::chrono::milliseconds(600);
    options.padding = QMargins(4, 4, 4, 4);
    auto* button = new TableActionIconButton(options, parent);
    button->setObjectName(QStringLiteral("settingHistoryButton"));
    return button;
}

// The widget must not have a layout yet, since Qt refuses a second one. The returned column
// belongs to the widget; callers only add rows to it.
QVBoxLayout* settingPlainColumn(QWidget* widget, int spacing)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

} // namespace qv
