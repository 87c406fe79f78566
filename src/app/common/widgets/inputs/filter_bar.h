#pragma once

#include "common/widgets/buttons/tap_action.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class QHBoxLayout;
class QWidget;

namespace qv {

class AppDropdown;
class DeviceButton;
class InputSearchField;

// Takes the keyboard focus from the field being typed in, so its text is final.
void dropKeyboardFocus();

// A button of a search or filter bar ("查询", "重置", "删除", "添加"): 120 × 50, bold 18, 600 ms lock,
// busy while its action runs.
[[nodiscard]] DeviceButton* filterBarButton(const QString& text, const QString& objectName, TapAction action);

// Keeps a search field and the controller's text in step both ways, starting from the controller's
// text. Typing reaches the text only while `owner` (the text's holder) lives.
void bindFilterField(InputSearchField* field,
                     Observable<QString>& text,
                     QPointer<QObject> owner,
                     QObject* context,
                     std::vector<Subscription>& subscriptions);

// A drop-down of a filter bar behind its search label, in one widget named `objectName`.
[[nodiscard]] QWidget*
labelledFilterDropdown(const QString& label, AppDropdown* dropdown, const QString& objectName, double width);

// Offers (shown name, id) choices at the chosen id; the labelled filter hides while there are none.
void showFilterChoices(QWidget* filter,
                       AppDropdown* dropdown,
                       const std::vector<std::pair<QString, std::int64_t>>& choices,
                       std::int64_t chosen);

// The filter bar of the upload tabs and the patient picker: the filters in one row that scrolls
// sideways when the window is too narrow for them, then "查询" and "重置" at the right end, each
// taking the keyboard focus from the field being typed in first. The page paints the bar's panel
// (paintFilterBarPanel) behind it.
class ScrollingFilterBar
{
public:
    // `barName` names the bar, `scrollName` the scroll area around the row of filters.
    ScrollingFilterBar(const QString& barName, const QString& scrollName);

    [[nodiscard]] QWidget* bar() const
    {
        return m_bar;
    }

    // Where the filters go, left to right.
    [[nodiscard]] QWidget* filterRow() const
    {
        return m_row;
    }

    [[nodiscard]] QHBoxLayout* filters() const
    {
        return m_filters;
    }

    // Closes the row of filters, puts it in its scroll area and adds the two buttons, named
    // `buttonPrefix` + "SearchButton" and + "ResetButton".
    void finish(const QString& buttonPrefix, TapAction search, TapAction reset);

    [[nodiscard]] DeviceButton* searchButton() const
    {
        return m_search;
    }

    [[nodiscard]] DeviceButton* resetButton() const
    {
        return m_reset;
    }

private:
    QWidget* m_bar;
    QHBoxLayout* m_barLayout;
    QWidget* m_row;
    QHBoxLayout* m_filters;
    QString m_scrollName;
    int m_padding;
    DeviceButton* m_search = nullptr;
    DeviceButton* m_reset = nullptr;
};

// The light-grey rounded panel behind a filter bar, painted on the bar's parent `page`.
void paintFilterBarPanel(QWidget* page, const QWidget* bar);

} // namespace qv
