#pragma once

#include "pages/report/upload_main/upload_directory_rules.h"
#include "pages/report/upload_main/upload_main_state.h"
#include "toolkit/subscription.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QTimer;

namespace qv::upload {

class UploadMainController;

// The include-deleted switch of a device row: one accepted request, then 350 ms in which further
// requests are ignored and the switch is drawn at 60 % opacity.
class DeletedToggleRow : public QObject
{
    Q_OBJECT

public:
    DeletedToggleRow(std::function<void(bool)> onChanged, QObject* parent = nullptr);

    // A tap on the row asks for the opposite of the shown value; the switch asks for its new place.
    bool request(bool includeDeleted);

    [[nodiscard]] bool isLocked() const
    {
        return m_locked;
    }

    std::chrono::milliseconds lockDuration{350};

signals:
    void lockChanged();

private:
    std::function<void(bool)> m_onChanged;
    bool m_locked = false;
    QTimer* m_unlockTimer;
};

// The visible rows of the directory panel: device, patient folder and session rows of every
// listing, as far as they are expanded, in either display mode. A row names its listing, folder
// and session by SN and indexes; the texts are read from the listings when a row is painted.
class UploadDirectoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Kind
    {
        device,
        patient,
        session,
    };

    enum Role
    {
        KindRole = Qt::UserRole + 1,
        SnRole,
        GroupIndexRole,
        SessionIndexRole,
        CheckedRole,
        ExpandedRole,
        IncludeDeletedRole,
        DeletedRole,
        StartTextRole,
        EndTextRole,
        SizeTextRole,
        IndentRole,
    };

    struct Row
    {
        Kind kind = Kind::device;
        int listing = 0;
        int group = -1;
        int session = -1;
        int indent = 0;

        friend bool operator==(const Row&, const Row&) = default;
    };

    explicit UploadDirectoryModel(QObject* parent = nullptr);

    // The listings are read in place; they must outlive the model or be replaced first.
    void setListings(const DirectoryList* listings, UploadFileListDisplayMode mode);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    [[nodiscard]] const std::vector<Row>& rows() const
    {
        return m_rows;
    }

    [[nodiscard]] UploadFileListDisplayMode mode() const
    {
        return m_mode;
    }

    // The label a row shows.
    [[nodiscard]] QString label(const Row& row) const;

signals:
    // The rows stayed as they were and only what they show changed (marks, texts): views repaint
    // them. Sent instead of dataChanged, which makes a list view lay out every row again.
    void marksChanged();

private:
    [[nodiscard]] const DirectoryResult& listingOf(const Row& row) const;

    const DirectoryList* m_listings = nullptr;
    UploadFileListDisplayMode m_mode = UploadFileListDisplayMode::patient;
    std::vector<Row> m_rows;
    std::vector<ByRecordOrderCache> m_byRecord; // per listing
};

// Where the parts of one row sit.
struct DirectoryRowGeometry
{
    QRectF expander;
    QRectF checkbox;
    QRectF icon;
    QRectF label;
    QRectF toggle; // device rows only, when the switch is offered
    QRectF start;
    QRectF end;
    QRectF size;
};

// Paints the rows; no widget per row.
class UploadDirectoryDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    UploadDirectoryDelegate(std::function<bool()> canToggleDeleted,
                            std::function<bool(const QString&)> isToggleLocked,
                            QObject* parent = nullptr);

    [[nodiscard]] static DirectoryRowGeometry
    geometry(const QRectF& row, UploadDirectoryModel::Kind kind, int indent, const QString& label, bool withToggle);
    [[nodiscard]] static int rowHeight(UploadDirectoryModel::Kind kind);
    [[nodiscard]] static QFont labelFont(UploadDirectoryModel::Kind kind);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<bool()> m_canToggleDeleted;
    std::function<bool(const QString&)> m_isToggleLocked;
};

// The directory panel: header row and the scrolling rows, or "暂无数据" without listings. Taps on
// an expander or label expand, on a check box tick, on the switch ask for deleted sessions, all
// through the controller.
class UploadDirectoryPanel : public QWidget
{
    Q_OBJECT

public:
    explicit UploadDirectoryPanel(UploadMainController& controller, QWidget* parent = nullptr);

    [[nodiscard]] QListView* view() const
    {
        return m_view;
    }

    [[nodiscard]] UploadDirectoryModel* model() const
    {
        return m_model;
    }

    // The switch of a listing (made on first use).
    DeletedToggleRow& toggleRow(const QString& sn);

    std::chrono::milliseconds expandDebounce{200};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void handleClick(const QPoint& position);

    UploadMainController& m_controller;
    UploadDirectoryModel* m_model;
    UploadDirectoryDelegate* m_delegate;
    QListView* m_view;
    QWidget* m_header;
    QWidget* m_empty;
    std::map<QString, DeletedToggleRow*> m_toggles;
    std::map<QString, qint64> m_lastExpand; // per row key, ms since epoch of the monotonic clock
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv::upload
