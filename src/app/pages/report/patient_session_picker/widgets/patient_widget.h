#pragma once

#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class DeviceButton;
class InputSearchField;
class LitePager;
class PatientSessionPickerController;
class TableCard;

// The picker's patient page: the number and name search with "查询" and "重置", and the page of
// patients as a table in which one patient at a time is checked.
class PatientWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PatientWidget(PatientSessionPickerController& controller, QWidget* parent = nullptr);
    ~PatientWidget() override;

    [[nodiscard]] TableCard* table() const
    {
        return m_table;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSearchBar();
    void bindField(InputSearchField* field, Observable<QString>& text);
    void rebuildRows();
    void syncBody();

    PatientSessionPickerController& m_controller;
    QWidget* m_searchBar = nullptr;
    TableCard* m_table = nullptr;
    QStackedWidget* m_bodyStack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QWidget* m_empty = nullptr;
    std::vector<Subscription> m_subscriptions;
};

// The patient pager of the action bar: hidden while a search runs.
class PatientPager : public QWidget
{
    Q_OBJECT

public:
    explicit PatientPager(PatientSessionPickerController& controller, QWidget* parent = nullptr);

    [[nodiscard]] LitePager* pager() const
    {
        return m_pager;
    }

private:
    LitePager* m_pager;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
