#pragma once

#include "pages/setting/system_setting_history.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qv {

class LitePager;

struct SystemSettingHistoryDialogOptions
{
    QString title;
    QString subtitle;
    QString emptyHint; // shown under "暂无修改记录"
    SystemSettingFieldLabels fieldLabels;
    SystemSettingHistoryLoader loader;
};

// The change history of one system setting from the audit log, ten entries a page: a spinner
// while a page loads, "历史记录加载失败" when the loader fails, "暂无修改记录" with the hint when
// no record of the page has a reason, else one card per entry; the pager below. The settings
// cards and the ward threshold dialog open it with their own texts and loader.
class SystemSettingHistoryDialog : public QWidget
{
    Q_OBJECT

public:
    enum class Body
    {
        loading,
        failed,
        empty,
        entries,
    };

    // Loads page 0 at once.
    explicit SystemSettingHistoryDialog(SystemSettingHistoryDialogOptions options, QWidget* parent = nullptr);

    // Shows the dialog modally in the context's window (an AppDialogFrame 760 wide, at most 620
    // high, with "关闭"); completes when it has closed.
    static QCoro::Task<> open(QWidget* context, SystemSettingHistoryDialogOptions options);

    [[nodiscard]] const PagerModel& pager() const
    {
        return m_paging.pager();
    }

    [[nodiscard]] Body body() const
    {
        return m_body;
    }

    [[nodiscard]] const std::vector<SystemSettingHistoryEntry>& entries() const
    {
        return m_entries;
    }

    // Loads the page of the index (clamped); the current page asks nothing.
    void loadPage(std::int64_t index);
    // 0 first, 1 previous, 2 next, 3 last.
    void handlePageChange(int action);

private:
    QCoro::Task<> requestCurrentPage();
    void showBody(Body body);
    void showEntries();

    SystemSettingHistoryDialogOptions m_options;
    SystemSettingHistoryPaging m_paging;
    std::uint64_t m_requestGeneration = 0;
    Body m_body = Body::loading;
    std::vector<SystemSettingHistoryEntry> m_entries;
    QStackedWidget* m_stack;
    QWidget* m_loadingView;
    QWidget* m_failedView;
    QWidget* m_emptyView;
    QScrollArea* m_listScroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    LitePager* m_pager;
};

} // namespace qv
