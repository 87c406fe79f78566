#pragma once

#include "common/entities/session/storage_session_records.h"
#include "common/widgets/table/table_columns.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QStackedWidget;

namespace qv {
class AppDropdown;
class DeviceButton;
class InputSearchField;
class LitePager;
class TableBodyView;
class TableCard;
} // namespace qv

namespace qv::upload {

class UploadMainController;

// The rows of the uploaded-data table: one server-held session a row, "序号" counted from 1 on
// every page.
class StorageSessionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit StorageSessionTableModel(QObject* parent = nullptr);

    [[nodiscard]] static const std::vector<TableColumns>& columns();

    void setSessions(std::vector<StorageSessionModel> sessions);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The text of one cell, as the table shows it.
    [[nodiscard]] static QString cellText(const StorageSessionModel& session, int row, int column);

private:
    std::vector<StorageSessionModel> m_sessions;
};

// The "已上传数据" tab: the filter box with its search and reset buttons, the sessions the server
// holds as a table (or the empty placeholder) and the pager row.
class StorageDataView : public QWidget
{
    Q_OBJECT

public:
    explicit StorageDataView(UploadMainController& controller, QWidget* parent = nullptr);
    ~StorageDataView() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildFilterBox();
    void bindField(InputSearchField* field, Observable<QString>& text);
    void syncWards();
    void syncRooms();
    void syncTableArea();

    UploadMainController& m_controller;
    StorageSessionTableModel* m_model;
    QWidget* m_wardFilter = nullptr;
    AppDropdown* m_wardDropdown = nullptr;
    QWidget* m_roomFilter = nullptr;
    AppDropdown* m_roomDropdown = nullptr;
    DeviceButton* m_searchButton = nullptr;
    DeviceButton* m_resetButton = nullptr;
    QStackedWidget* m_tableStack = nullptr;
    TableCard* m_table = nullptr;
    TableBodyView* m_body = nullptr;
    QWidget* m_empty = nullptr;
    QStackedWidget* m_pagerStack = nullptr;
    LitePager* m_pager = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv::upload
