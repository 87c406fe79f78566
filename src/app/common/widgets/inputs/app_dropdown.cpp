#include "app_dropdown.h"

#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv {

namespace {

using namespace std::chrono_literals;

[[nodiscard]] int px(double value)
{
    return static_cast<int>(std::lround(value));
}

const QColor kHighlightedRowColor{0xE3, 0xE6, 0xEB};
constexpr int kMenuVerticalPadding = 8;

void setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

[[nodiscard]] bool isInside(const QObject* object, const QWidget* ancestor)
{
    for (auto* widget = qobject_cast<const QWidget*>(object); widget != nullptr; widget = widget->parentWidget()) {
        if (widget == ancestor) {
            return true;
        }
    }
    return false;
}

} // namespace

DropdownLabel::DropdownLabel(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize DropdownLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize DropdownLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void DropdownLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QString shown = QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

FieldTextStyle dropdownTextStyle(std::optional<FieldTextStyle> baseStyle,
                                 std::optional<QColor> color,
                                 std::optional<QFont::Weight> weight)
{
    const FieldTextStyle fieldStyle = inputLook::editFieldTextStyle();
    // A font that names only what is decided here, so the rest resolves from the parent widget.
    QFont font;
    const int size = baseStyle && baseStyle->font.pixelSize() > 0 ? baseStyle->font.pixelSize()
                     : fieldStyle.font.pixelSize() > 0            ? fieldStyle.font.pixelSize()
                                                                  : 18;
    font.setPixelSize(size);
    if (baseStyle) {
        font = baseStyle->font;
        font.setPixelSize(size);
    }
    if (weight) {
        font.setWeight(*weight);
    }
    QColor resolved = color.value_or(baseStyle ? baseStyle->color : QColor());
    return {font, resolved};
}

DropdownItem buildDropdownTextItem(const QString& label, QVariant value, std::optional<FieldTextStyle> style)
{
    const FieldTextStyle textStyle = dropdownTextStyle(std::move(style));
    return DropdownItem{std::move(value), [label, textStyle] {
                            auto* view = new DropdownLabel(label);
                            view->setObjectName(QStringLiteral("dropdownItemText"));
                            view->setFont(textStyle.font);
                            if (textStyle.color.isValid()) {
                                setForeground(view, textStyle.color);
                            }
                            return view;
                        }};
}

DropdownMenuRow::DropdownMenuRow(QWidget* view, bool isCurrent, double horizontalPadding, DropdownMenu* menu, int index)
    : QWidget(nullptr)
    , m_menu(menu)
    , m_index(index)
    , m_isCurrent(isCurrent)
{
    setObjectName(QStringLiteral("dropdownMenuRow"));
    setFixedHeight(px(AppDropdown::menuRowHeight()));
    QFont rowFont;
    rowFont.setWeight(isCurrent ? QFont::Bold : QFont::Medium);
    setFont(rowFont);
    setForeground(this, inputLook::kDarkSlate);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(AppScale::w(horizontalPadding)), 0, px(AppScale::w(24)), 0);
    layout->addWidget(view);
}

void DropdownMenuRow::setHighlighted(bool highlighted)
{
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void DropdownMenuRow::paintEvent(QPaintEvent* /*event*/)
{
    if (!m_isCurrent && !m_highlighted) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), m_highlighted ? kHighlightedRowColor : inputLook::kSelectedRowColor);
}

void DropdownMenuRow::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the release that follows chooses this row
}

void DropdownMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_menu->choose(m_index);
    }
}

void DropdownMenuRow::enterEvent(QEnterEvent* /*event*/)
{
    m_menu->setHighlightedRow(m_index);
}

DropdownMenu::DropdownMenu(AppDropdown* owner, QWidget* overlay)
    : QWidget(overlay)
    , m_owner(owner)
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("dropdownMenu"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground, false);

    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("dropdownMenuRows"));
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const int current = owner->currentIndex();
    const auto& items = owner->items();
    for (int index = 0; index < static_cast<int>(items.size()); ++index) {
        QWidget* view = items[index].buildView ? items[index].buildView() : new QWidget();
        auto* row = new DropdownMenuRow(view, index == current, owner->options().contentHorizontalPadding, this, index);
        rows->addWidget(row);
        m_rows.push_back(row);
    }

    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(column);
    column->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, kMenuVerticalPadding, 1, kMenuVerticalPadding);
    layout->addWidget(m_scroll);

    place();
    setHighlightedRow(std::max(current, 0));
    qApp->installEventFilter(this);
}

int DropdownMenu::rowCount() const
{
    return static_cast<int>(m_rows.size());
}

QWidget* DropdownMenu::row(int index) const
{
    return index >= 0 && index < rowCount() ? m_rows[index] : nullptr;
}

void DropdownMenu::setHighlightedRow(int index)
{
    if (index < 0 || index >= rowCount() || index == m_highlighted) {
        return;
    }
    if (m_highlighted >= 0) {
        m_rows[m_highlighted]->setHighlighted(false);
    }
    m_highlighted = index;
    m_rows[index]->setHighlighted(true);
    m_scroll->ensureWidgetVisible(m_rows[index], 0, 0);
}

void DropdownMenu::place()
{
    QWidget* overlay = parentWidget();
    const QPoint anchor = m_owner->mapTo(overlay, QPoint(0, 0));
    const double viewWidth = m_owner->width();
    int natural = 0;
    int rowsHeight = 2 * kMenuVerticalPadding;
    for (const auto* row : m_rows) {
        natural = std::max(natural, row->sizeHint().width() + 2);
        rowsHeight += row->height();
    }
    const double maxWidth = AppDropdown::menuMaxWidth(viewWidth, overlay->width());
    const int width = px(std::clamp<double>(natural, viewWidth, maxWidth));
    const int height = std::min({rowsHeight, px(m_owner->menuMaxHeight()), overlay->height()});
    const int x = std::clamp(anchor.x(), 0, std::max(0, overlay->width() - width));
    const int y = std::clamp(anchor.y(), 0, std::max(0, overlay->height() - height));
    setGeometry(x, y, width, height);

    const double radius = std::min(AppScale::r(20), height / 2.0);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), radius, radius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void DropdownMenu::mousePressEvent(QMouseEvent* event)
{
    // A press on the menu's border or padding must not travel on to the page below.
    event->accept();
}

void DropdownMenu::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(AppScale::r(20), height() / 2.0);
    painter.setPen(QPen(inputLook::kBorderColor, 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void DropdownMenu::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        setHighlightedRow(m_highlighted - 1);
        break;
    case Qt::Key_Down:
        setHighlightedRow(m_highlighted + 1);
        break;
    case Qt::Key_Home:
        setHighlightedRow(0);
        break;
    case Qt::Key_End:
        setHighlightedRow(rowCount() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(m_highlighted);
        break;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (m_owner) {
            m_owner->closeMenu();
        }
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool DropdownMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_owner) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!isInside(watched, this)) {
            // A press on the drop-down itself only closes its menu, it must not reopen it.
            const bool onOwner = isInside(watched, m_owner);
            m_owner->closeMenu();
            return onOwner;
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Hide:
        if (watched == parentWidget() || watched == m_owner) {
            m_owner->closeMenu();
        }
        break;
    default:
        break;
    }
    return false;
}

void DropdownMenu::choose(int index)
{
    if (m_owner) {
        m_owner->choose(index);
    }
}

AppDropdown::AppDropdown(std::vector<DropdownItem> items,
                         QString hintText,
                         std::function<void(const QVariant&)> onChanged,
                         QVariant value,
                         DropdownOptions options,
                         QWidget* parent)
    : QWidget(parent)
    , m_items(std::move(items))
    , m_hintText(std::move(hintText))
    , m_onChanged(std::move(onChanged))
    , m_value(std::move(value))
    , m_options(options)
    , m_content(new QWidget())
{
    setObjectName(QStringLiteral("appDropdown"));
    setMinimumHeight(px(AppScale::balanced(56, 38)));
    setFont(inputLook::editFieldTextStyle().font);
    auto* contentLayout = new QHBoxLayout(m_content);
    contentLayout->setContentsMargins(px(AppScale::w(m_options.contentHorizontalPadding)), 0, px(AppScale::w(24)), 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(new QWidget(), 1);
    contentLayout->addSpacing(px(AppScale::w(30))); // the arrow is painted by the drop-down in this slot

    m_tap =
        new DebouncedInkWell(m_content, DebouncedInkWellOptions{.throttle = 200ms, .radius = AppScale::r(20)}, this);
    m_tap->setObjectName(QStringLiteral("appDropdownTap"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tap);
    setEnable(m_options.isEnable);
    rebuildContent();
}

AppDropdown::~AppDropdown()
{
    delete m_menu.data();
}

void AppDropdown::setValue(const QVariant& value)
{
    if (value == m_value && value.isValid() == m_value.isValid()) {
        return;
    }
    m_value = value;
    rebuildContent();
}

void AppDropdown::setItems(std::vector<DropdownItem> items)
{
    closeMenu();
    m_items = std::move(items);
    rebuildContent();
}

int AppDropdown::currentIndex() const
{
    if (!m_value.isValid()) {
        return -1;
    }
    for (int index = 0; index < static_cast<int>(m_items.size()); ++index) {
        const QVariant& candidate = m_items[index].value;
        if (candidate.isValid() && candidate == m_value) {
            return index;
        }
    }
    return -1;
}

void AppDropdown::setEnable(bool enable)
{
    m_options.isEnable = enable;
    setForeground(this, inputLook::blackAt(enable ? 0.87 : 0.38));
    setFocusPolicy(enable ? Qt::StrongFocus : Qt::NoFocus);
    if (enable) {
        m_tap->setOnTap([this] { openMenu(); });
    } else {
        m_tap->setOnTap(nullptr);
        closeMenu();
    }
    update();
}

double AppDropdown::menuMaxWidth(double viewWidth, double overlayWidth)
{
    return std::min(2 * viewWidth, std::max(viewWidth, overlayWidth - AppScale::w(32)));
}

double AppDropdown::menuMaxHeight() const
{
    return m_options.menuMaxHeight.value_or(AppScale::balanced(360, 220));
}

double AppDropdown::menuRowHeight()
{
    return AppScale::balanced(52, 40);
}

void AppDropdown::openMenu()
{
    if (!m_options.isEnable || m_items.empty() || m_menu) {
        return;
    }
    m_menu = new DropdownMenu(this, window());
    m_menu->show();
    m_menu->raise();
    m_menu->setFocus(Qt::PopupFocusReason);
}

void AppDropdown::closeMenu()
{
    if (!m_menu) {
        return;
    }
    DropdownMenu* menu = m_menu;
    m_menu = nullptr;
    qApp->removeEventFilter(menu);
    menu->hide();
    menu->deleteLater();
    if (m_options.isEnable && isVisible()) {
        setFocus(Qt::PopupFocusReason);
    }
}

void AppDropdown::choose(int index)
{
    closeMenu();
    if (index < 0 || index >= static_cast<int>(m_items.size()) || !m_items[index].value.isValid()) {
        return;
    }
    const QVariant chosen = m_items[index].value;
    setValue(chosen);
    if (m_onChanged) {
        m_onChanged(chosen); // last: the owner may rebuild or delete the drop-down
    }
}

void AppDropdown::rebuildContent()
{
    auto* layout = static_cast<QHBoxLayout*>(m_content->layout());
    QLayoutItem* old = layout->takeAt(0);
    if (old != nullptr) {
        delete old->widget();
        delete old;
    }
    const int index = currentIndex();
    QWidget* view = nullptr;
    if (index >= 0 && m_items[index].buildView) {
        view = m_items[index].buildView();
    } else {
        auto* hint = new DropdownLabel(m_hintText);
        hint->setObjectName(QStringLiteral("appDropdownHint"));
        setForeground(hint, inputLook::kDarkGrey);
        view = hint;
    }
    layout->insertWidget(0, view, 1);
}

void AppDropdown::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(hasFocus() ? QPen(inputLook::kDarkGrey, 1) : QPen(Qt::NoPen));
    painter.setBrush(inputLook::kFillColor);
    const double radius = std::min(AppScale::r(20), height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // The down arrow, centred in its slot at the right end.
    const double slot = AppScale::w(30);
    const double right = width() - AppScale::w(24);
    const QPointF centre(right - slot / 2, height() / 2.0);
    const double half = std::max(4.0, slot / 6);
    QPainterPath arrow;
    arrow.moveTo(centre + QPointF(-half, -half / 2));
    arrow.lineTo(centre + QPointF(half, -half / 2));
    arrow.lineTo(centre + QPointF(0, half / 2));
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_options.isEnable ? inputLook::kDarkGrey : inputLook::blackAt(0.26));
    painter.drawPath(arrow);
}

void AppDropdown::keyPressEvent(QKeyEvent* event)
{
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space
                       || event->key() == Qt::Key_F4
                       || (event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier));
    if (opens && m_options.isEnable) {
        openMenu();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

AppDropdown* buildDropdown(std::vector<DropdownItem> items,
                           const QString& hintText,
                           std::function<void(const QVariant&)> onChanged,
                           const QVariant& value,
                           DropdownOptions options,
                           QWidget* parent)
{
    return new AppDropdown(std::move(items), hintText, std::move(onChanged), value, options, parent);
}

} // namespace qv
