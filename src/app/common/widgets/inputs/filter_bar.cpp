/*
 * Builds the pieces of a filter bar: labelled drop-downs, buttons, a search field tied to an
 * observable text, and a row of filters that scrolls sideways beside two fixed buttons.
 * ScrollingFilterBar creates the bar and the row first; finish then wraps the row in a scroll area
 * and adds the buttons, so the filters must be in the row before it runs. The bar's background is
 * not its own: paintFilterBarPanel draws it on the page behind it.
 */
#include "filter_bar.h"

#include "app_dropdown.h"
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/device_button.h"
#include "input_look.h"
#include "input_search_field.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>

#include <cmath>

namespace qv {

namespace {

const QColor kFilterBarColor{0xF5, 0xF6, 0xFA};

} // namespace

void dropKeyboardFocus()
{
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
}

DeviceButton* filterBarButton(const QString& text, const QString& objectName, TapAction action)
{
    DeviceButtonOptions options;
    options.text = text;
    options.width = 120;
    options.height = 50;
    options.fontSize = 18;
    options.fontWeight = 700;
    options.onPressed = std::move(action);
    auto* button = new DeviceButton(options);
    button->setObjectName(objectName);
    return button;
}

// Ties the field and the text both ways. The field is filled before the signal is connected, so
// the first value is not written back. The text is captured by reference and guarded only by
// owner, so owner must be the object whose lifetime covers it. The listener keeps a plain pointer
// to the line edit and must not run once the field is gone.
void bindFilterField(InputSearchField* field,
                     Observable<QString>& text,
                     QPointer<QObject> owner,
                     QObject* context,
                     std::vector<Subscription>& subscriptions)
{
    QLineEdit* edit = field->lineEdit();
    edit->setText(text.get());
    QObject::connect(edit, &QLineEdit::textChanged, context, [owner, &text](const QString& typed) {
        if (owner) {
            text.set(typed);
        }
    });
    // A reset clears the controller's text; the field follows.
    subscriptions.push_back(text.listen([edit](const QString& value) {
        // Typing comes back here through the text with an equal value and is left alone; another
        // setText would move the caret to the end while the user edits in the middle.
        if (edit->text() != value) {
            edit->setText(value);
        }
    }));
}

QWidget* labelledFilterDropdown(const QString& label, AppDropdown* dropdown, const QString& objectName, double width)
{
    auto* filter = new QWidget;
    filter->setObjectName(objectName);
    auto* filterLayout = new QHBoxLayout(filter);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(px(AppScale::gap(8, 4)));
    filterLayout->addWidget(buildInputSearchLabel(label, 120));
    dropdown->setFixedWidth(px(AppScale::w(width)));
    filterLayout->addWidget(dropdown);
    return filter;
}

void showFilterChoices(QWidget* filter,
                       AppDropdown* dropdown,
                       const std::vector<std::pair<QString, std::int64_t>>& choices,
                       std::int64_t chosen)
{
    std::vector<DropdownItem> items;
    for (const auto& [name, id] : choices) {
        items.push_back(buildDropdownTextItem(name, QVariant::fromValue<qint64>(id)));
    }
    // Without choices the whole filter disappears, label included. This has to be read before the
    // items are moved away below.
    filter->setVisible(!items.empty());
    dropdown->setItems(std::move(items));
    // Wrapped as qint64 like the item values, so both sides hold the same type.
    dropdown->setValue(QVariant::fromValue<qint64>(chosen));
}

// Bar and row start without a parent: finish gives the row to the scroll area, while the bar is
// left for the caller to place.
ScrollingFilterBar::ScrollingFilterBar(const QString& barName, const QString& scrollName)
    : m_bar(new QWidget)
    , m_barLayout(new QHBoxLayout(m_bar))
    , m_row(new QWidget)
    , m_filters(new QHBoxLayout(m_row))
    , m_scrollName(scrollName)
    , m_padding(px(AppScale::gap(16, 8)))
{
    m_bar->setObjectName(barName);
    m_barLayout->setContentsMargins(m_padding, m_padding, m_padding, m_padding);
    m_barLayout->setSpacing(px(AppScale::gap(20, 10)));
    m_filters->setContentsMargins(0, 0, 0, 0);
    m_filters->setSpacing(px(AppScale::gap(20, 10)));
}

void ScrollingFilterBar::finish(const QString& buttonPrefix, TapAction search, TapAction reset)
{
    // Takes the spare width, so the filters stay packed at the left.
    m_filters->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(m_scrollName);
    scroll->setWidget(m_row);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Measured from the filters added so far. With a row of 50 and a padding of 16 the area is 66
    // high, which leaves space for the horizontal scroll bar.
    scroll->setFixedHeight(m_row->sizeHint().height() + m_padding);
    m_barLayout->addWidget(scroll, 1);

    // Drops the focus before the action starts, so a field being edited has finished its editing
    // by then. The coroutine reads action from the closure, which must therefore live until the
    // action ends.
    const auto leavingTheField = [](TapAction action) {
        return [action = std::move(action)]() -> QCoro::Task<> {
            dropKeyboardFocus();
            co_await action();
        };
    };
    m_search = filterBarButton(
        QStringLiteral("查询"), buttonPrefix + QStringLiteral("SearchButton"), leavingTheField(std::move(search)));
    m_reset = filterBarButton(
        QStringLiteral("重置"), buttonPrefix + QStringLiteral("ResetButton"), leavingTheField(std::move(reset)));
    m_barLayout->addWidget(m_search);
    m_barLayout->addWidget(m_reset);
}

// Call it from the page's paintEvent, as Qt paints on a widget only there. The bar must be a
// direct child of the page, because its geometry is in its parent's coordinates.
void paintFilterBarPanel(QWidget* page, const QWidget* bar)
{
    if (bar == nullptr) {
        return;
    }
    QPainter painter(page);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFilterBarColor);
    const double radius = AppScale::r(16);
    painter.drawRoundedRect(QRectF(bar->geometry()), radius, radius);
}

} // namespace qv
