/*
 * Shows a choice as a painted box and opens its popup menu. The choice is kept as a value, not an
 * index: rebuildContent looks it up among the items and puts the matching view, or the hint, in
 * the first slot of the content row. A tap or key leads to openMenu; choose closes the menu,
 * stores the value and calls the change action last. The menu pointer is the open state shared by
 * openMenu and closeMenu.
 */
#include "app_dropdown.h"

#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/elided_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv {

namespace {

// A drop-down text: one elided line filling the slot it is laid in, its text centred in that height.
[[nodiscard]] ElidedLabel* dropdownLabel(const QString& text, const QString& objectName)
{
    auto* label = new ElidedLabel(text);
    label->setObjectName(objectName);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

FieldTextStyle dropdownTextStyle(std::optional<FieldTextStyle> baseStyle,
                                 std::optional<QColor> color,
                                 std::optional<QFont::Weight> weight)
{
    const FieldTextStyle fieldStyle = inputLook::editFieldTextStyle();
    // A font that names only what is decided here, so the rest resolves from the parent widget.
    QFont font;
    // Only a positive pixel size counts: a font set in points reports -1, so the field style is
    // asked next, and 18 is the last resort.
    const int size = baseStyle && baseStyle->font.pixelSize() > 0 ? baseStyle->font.pixelSize()
                     : fieldStyle.font.pixelSize() > 0            ? fieldStyle.font.pixelSize()
                                                                  : 18;
    font.setPixelSize(size);
    // Taking over the whole base font drops the size set above, so it is set again.
    if (baseStyle) {
        font = baseStyle->font;
        font.setPixelSize(size);
    }
    if (weight) {
        font.setWeight(*weight);
    }
    // With neither a colour nor a base style this stays an invalid QColor, which
    // buildDropdownTextItem takes as leaving the label's colour alone.
    QColor resolved = color.value_or(baseStyle ? baseStyle->color : QColor());
    return {font, resolved};
}

DropdownItem buildDropdownTextItem(const QString& label, QVariant value, std::optional<FieldTextStyle> style)
{
    const FieldTextStyle textStyle = dropdownTextStyle(std::move(style));
    // Label and style are captured by value, since the lambda runs after this call has returned,
    // once for each view. Every run makes a new label that the caller owns.
    return DropdownItem{std::move(value), [label, textStyle] {
                            auto* view = dropdownLabel(label, QStringLiteral("dropdownItemText"));
                            view->setFont(textStyle.font);
                            if (textStyle.color.isValid()) {
                                view->setColor(textStyle.color);
                            }
                            return view;
                        }};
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
    // Holds slot 0 for rebuildContent, which removes whatever lies there; without it the first
    // call would remove the arrow's spacing.
    contentLayout->addWidget(new QWidget(), 1);
    contentLayout->addSpacing(px(AppScale::w(30))); // the arrow is painted by the drop-down in this slot

    m_tap = new DebouncedInkWell(
        m_content,
        DebouncedInkWellOptions{.throttle = std::chrono::milliseconds(200), .radius = AppScale::r(20)},
        this);
    m_tap->setObjectName(QStringLiteral("appDropdownTap"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tap);
    // Needs m_tap to exist, and gives tap action, text colour and focus policy their first state.
    setEnable(m_options.isEnable);
    rebuildContent();
}

AppDropdown::~AppDropdown()
{
    // The pointer is null when no menu is open, and deleting null does nothing. A menu closed
    // earlier is already left to deleteLater.
    delete m_menu.data();
}

void AppDropdown::setValue(const QVariant& value)
{
    // Validity is compared too, so a step between "no value" and a value counts as a change even
    // if the two variants compare equal.
    if (value == m_value && value.isValid() == m_value.isValid()) {
        return;
    }
    m_value = value;
    rebuildContent();
}

void AppDropdown::setItems(std::vector<DropdownItem> items)
{
    // Closed before the swap, because a row index chosen in the old menu would point into the new
    // list. The value is kept, and the hint shows if no new item has it.
    closeMenu();
    m_items = std::move(items);
    rebuildContent();
}

int AppDropdown::currentIndex() const
{
    if (!m_value.isValid()) {
        return -1;
    }
    // The first match wins: with values 1, 2, 2 and the current value 2 the result is 1.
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
    inputLook::setTextColor(this, inputLook::blackAt(enable ? 0.87 : 0.38));
    setFocusPolicy(enable ? Qt::StrongFocus : Qt::NoFocus);
    if (enable) {
        m_tap->setOnTap([this] { openMenu(); });
    } else {
        m_tap->setOnTap(nullptr);
        // isEnable is already false here, so closeMenu does not pull the focus back to the
        // disabled control.
        closeMenu();
    }
    update();
}

double AppDropdown::menuMaxWidth(double viewWidth, double overlayWidth)
{
    // With w(32) giving 32, a view of 300 gets 600 in an overlay of 1000, 468 in one of 500, and
    // 300 in one of 310.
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
    // Cleared before the menu is hidden, so a call that comes back in meanwhile finds no menu and
    // returns at once.
    DropdownMenu* menu = m_menu;
    m_menu = nullptr;
    qApp->removeEventFilter(menu);
    menu->hide();
    // Deleted later, because the call may come from one of the menu's own handlers, which still
    // has to return.
    menu->deleteLater();
    if (m_options.isEnable && isVisible()) {
        setFocus(Qt::PopupFocusReason);
    }
}

void AppDropdown::choose(int index)
{
    // The menu closes even for an index out of range or an item without a value; then the value
    // stays and nothing is reported.
    closeMenu();
    if (index < 0 || index >= static_cast<int>(m_items.size()) || !m_items[index].value.isValid()) {
        return;
    }
    // A copy, since the change action may replace m_items. Choosing the current item again leaves
    // the view as it is but is still reported.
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
    // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
    if (old != nullptr) {
        delete old->widget();
        delete old;
    }
    const int index = currentIndex();
    QWidget* view = nullptr;
    // A matching item without a view builder shows the hint as well.
    if (index >= 0 && m_items[index].buildView) {
        view = m_items[index].buildView();
    } else {
        auto* hint = dropdownLabel(m_hintText, QStringLiteral("appDropdownHint"));
        hint->setColor(inputLook::kDarkGrey);
        view = hint;
    }
    layout->insertWidget(0, view, 1);
    // Shown at once: a layout shows a new child only on the next turn of the event loop, and a frame
    // drawn before that would show the drop-down empty.
    view->show();
}

void AppDropdown::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(hasFocus() ? QPen(inputLook::kDarkGrey, 1) : QPen(Qt::NoPen));
    painter.setBrush(inputLook::kFillColor);
    const double radius = std::min(AppScale::r(20), height() / 2.0);
    // The one-pixel pen is centred on the outline, so the half-pixel inset keeps it wholly inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // The down arrow, centred in its slot at the right end.
    const double slot = AppScale::w(30);
    // Slot and margin repeat the constructor's spacing and right margin; change them together, or
    // the arrow leaves its slot.
    const double right = width() - AppScale::w(24);
    const QPointF centre(right - slot / 2, height() / 2.0);
    // A slot of 30 gives 5: an arrow 10 wide and 5 high.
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
    // The key is consumed even if openMenu does nothing, as with no items. When disabled it goes
    // to QWidget, which leaves it to the parent.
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
