/*
 * Builds a row that looks like a search input but takes no typing: a centred label, a painted
 * surface and, when one is given, an icon. The surface holds the value and repaints itself when it
 * changes, and the row forwards new values to it. Surface and icon sit in separate tap wrappers,
 * each with its own action and throttle.
 */
#include "tap_search_field.h"

#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <chrono>
#include <cmath>

namespace qv {

TapSearchSurface::TapSearchSurface(QString hint, FieldTextStyle valueStyle, QWidget* parent)
    : QWidget(parent)
    , m_hint(std::move(hint))
    , m_valueStyle(std::move(valueStyle))
{
    setObjectName(QStringLiteral("tapSearchSurface"));
}

void TapSearchSurface::setValue(const QString& value)
{
    if (value == m_value) {
        return;
    }
    m_value = value;
    update();
}

QString TapSearchSurface::shownText() const
{
    // Trimming serves only the test: a value of two spaces shows the hint, while " ab " is drawn
    // with its spaces.
    return m_value.trimmed().isEmpty() ? m_hint : m_value;
}

void TapSearchSurface::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(inputLook::kFillColor);
    // Capped at half the height, so a box 30 pixels high gets a radius of at most 15.
    const double radius = std::min(AppScale::r(20), height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    const QMargins padding = inputLook::editFieldContentPadding();
    // Only the side paddings are taken off; the text is centred over the full height.
    const QRect textArea = rect().marginsRemoved(QMargins(padding.left(), 0, padding.right(), 0));
    painter.setFont(m_valueStyle.font);
    painter.setPen(m_valueStyle.color);
    // Measured with the same font the painter uses, or the cut would not match the drawn width.
    const QString text = QFontMetricsF(m_valueStyle.font).elidedText(shownText(), Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

TapSearchField::TapSearchField(TapSearchFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_surface(new TapSearchSurface(options.hint, options.valueStyle))
{
    setObjectName(QStringLiteral("tapSearchField"));
    setFixedSize(px(AppScale::w(300)), px(AppScale::w(60)));
    m_surface->setValue(options.value);

    auto* label = new QLabel(options.label + QStringLiteral(":"), this);
    label->setObjectName(QStringLiteral("tapSearchLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(px(AppScale::w(78)));
    inputLook::applyTextStyle(label, options.labelStyle);

    // The surface was created without a parent and is handed to its wrapper here.
    m_surfaceTap = new DebouncedInkWell(
        m_surface,
        DebouncedInkWellOptions{.onTap = std::move(options.onTap), .throttle = std::chrono::milliseconds(200)},
        this);
    m_surfaceTap->setObjectName(QStringLiteral("tapSearchSurfaceTap"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(label);
    row->addSpacing(px(AppScale::w(15)));
    // The only stretching item, so the surface takes the width that label, gaps and icon leave.
    row->addWidget(m_surfaceTap, 1);
    // Without an icon m_iconTap stays null, so callers of iconTap() must check it.
    if (options.icon != nullptr) {
        m_iconTap = new DebouncedInkWell(
            options.icon,
            DebouncedInkWellOptions{.onTap = std::move(options.onIconTap), .throttle = std::chrono::milliseconds(200)},
            this);
        m_iconTap->setObjectName(QStringLiteral("tapSearchIconTap"));
        row->addSpacing(px(AppScale::w(12)));
        row->addWidget(m_iconTap, 0, Qt::AlignVCenter);
    }
}

void TapSearchField::setValue(const QString& value)
{
    m_surface->setValue(value);
}

TapSearchField* buildTapSearchField(TapSearchFieldOptions options, QWidget* parent)
{
    return new TapSearchField(std::move(options), parent);
}

} // namespace qv
