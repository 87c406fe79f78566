#pragma once

#include "directory_tree_model.h"
#include "toolkit/subscription.h"

#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <map>
#include <vector>

class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace qv {

class AppButton;
class ApplicationController;
struct ApplicationState;
template <typename T>
class Observable;

namespace upload_tree {

// Where the parts of one row sit inside its rectangle.
struct RowGeometry
{
    QRectF checkbox;
    QRectF arrow;
    QRectF icon;
    QRectF title;
    QRectF bar;
    QRectF percent;
    QRectF size;
    QRectF primaryAction; // pause or continue
    QRectF cancelAction;
};

[[nodiscard]] RowGeometry rowGeometry(const QRectF& row, Level level, bool editable);
[[nodiscard]] int rowHeight(Level level);

// Paints the rows of one tree.
class RowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    RowDelegate(bool editable, const bool& busy, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_editable;
    const bool& m_busy;
};

// The segmented tab switch: one pill per tab key, a white indicator under the selected title.
class TabSwitch : public QWidget
{
    Q_OBJECT

public:
    explicit TabSwitch(QWidget* parent = nullptr);

    // Keys "uploading", "finished", optionally "failed"; keeps the selected key when it stays.
    void setTabs(const QStringList& keys, const QStringList& titles);
    void select(int index);

    [[nodiscard]] const QStringList& keys() const
    {
        return m_keys;
    }

    [[nodiscard]] QString selectedKey() const
    {
        return m_keys.value(m_selected);
    }

    [[nodiscard]] QRect tabRect(int index) const;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void selectedChanged(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList m_keys;
    QStringList m_titles;
    int m_selected = 0;
    double m_indicator = 0; // animated position of the indicator, in tabs
    QVariantAnimation* m_animation;
    qint64 m_lastTapMs = -1;
};

} // namespace upload_tree

// One list of the upload tree as a model/view tree; rows, their checkbox and their actions are
// painted, and clicks are routed by hit-testing the row's geometry.
class DirectoryTreeList : public QTreeView
{
    Q_OBJECT

public:
    enum class Kind
    {
        Uploading,
        Finished,
        Exceptions,
    };

    DirectoryTreeList(ApplicationController& controller, Kind kind, QWidget* parent = nullptr);

    [[nodiscard]] DirectoryTreeModel* treeModel() const
    {
        return m_model;
    }

    void setResults(std::vector<DirectoryResult> results);

    // Viewport rectangle of a row action ("upload-row-action-pause-" + K …) or a row ("tree-node-…");
    // a checkbox with the "upload-row-check-" + K key. Empty when not shown.
    [[nodiscard]] QRect keyRect(const QString& key) const;

    // The tooltip of the row action under a viewport point: "继续上传", "暂停上传" or "取消上传";
    // empty elsewhere.
    [[nodiscard]] QString actionToolTipAt(QPoint point) const;

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onRowTapped(const QModelIndex& index, const QPointF& point);
    void toggleChecked(const DirectoryTreeModel::Path& path);
    void toggleExpanded(const DirectoryTreeModel::Path& path);
    void runAction(const DirectoryTreeModel::Path& path, bool cancel);
    [[nodiscard]] Observable<std::vector<DirectoryResult>>& list() const;
    void syncExpansion();

    ApplicationController& m_controller;
    Kind m_kind;
    DirectoryTreeModel* m_model;
    upload_tree::RowDelegate* m_delegate;
    bool m_busy = false;
    // Each row's pause/continue and cancel buttons keep their own 600 ms interval.
    std::map<QString, qint64> m_lastActionMs;
    std::vector<Subscription> m_subscriptions;
};

// The upload task tree of the transfer indicator's pop-up: tabs of current uploads, uploaded and
// exceptions; the stall banner, selection control bar and row actions on current uploads.
class DirectoryTreeView : public QWidget
{
    Q_OBJECT

public:
    // Uses the registered ApplicationController.
    DirectoryTreeView();
    explicit DirectoryTreeView(ApplicationController& controller, QWidget* parent = nullptr);
    ~DirectoryTreeView() override;

    [[nodiscard]] upload_tree::TabSwitch* tabSwitch() const
    {
        return m_tabs;
    }

    [[nodiscard]] DirectoryTreeList* list(const QString& tabKey) const;

    // Clicks the row element of a key in whichever list shows it (tests and accessibility).
    [[nodiscard]] DirectoryTreeList* listShowing(const QString& key) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTabs();
    void refreshPages();
    void refreshControlBar();
    void placeControlBar();
    [[nodiscard]] bool hasUploadingSelection() const;

    ApplicationController& m_controller;
    upload_tree::TabSwitch* m_tabs;
    QStackedWidget* m_pages;
    QWidget* m_uploadingPage;
    QLabel* m_stallBanner;
    DirectoryTreeList* m_uploading;
    DirectoryTreeList* m_finished;
    DirectoryTreeList* m_exceptions;
    QLabel* m_emptyUploading;
    QLabel* m_emptyFinished;
    QLabel* m_emptyExceptions;
    QWidget* m_controlBar;
    QLabel* m_controlStatus;
    std::vector<AppButton*> m_controlButtons;
    bool m_refreshPending = false;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
