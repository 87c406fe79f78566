#include "exception_daily_stats_dialog.h"

#include "common/style/app_theme.h"
#include "common/widgets/dialogs/app_dialog_frame.h"
#include "common/widgets/dialogs/app_modal_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace qv {

ExceptionDailyStatsDialog::ExceptionDailyStatsDialog(std::optional<int> initialHandleStatusFilter, QWidget* parent)
    : QWidget(parent)
    , m_initialHandleStatusFilter(initialHandleStatusFilter)
{
    setObjectName(QStringLiteral("exceptionDailyStatsDialog"));
    auto* message = plainLabel(initialHandleStatusFilter == 0 ? QStringLiteral("未处理的异常记录将在这里列出")
                                                              : QStringLiteral("近 30 天的异常记录将在这里列出"),
                               AppTheme::font(14),
                               QColor(0x6B, 0x72, 0x80));
    message->setAlignment(Qt::AlignCenter);
    message->setMinimumHeight(160);
    auto* close = new AppDialogActionButton({.label = QStringLiteral("关闭"), .action = [] {}, .primary = true});
    close->setObjectName(QStringLiteral("exceptionDialogCloseButton"));
    const QPointer<ExceptionDailyStatsDialog> self(this);
    close->setAction([self] {
        if (self) {
            AppModalDialog::closeEnclosing(self);
        }
    });
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(close, 0, Qt::AlignHCenter);
    AppDialogFrameOptions frame;
    frame.title = QStringLiteral("异常统计");
    frame.width = 720;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppDialogFrame(frame, message, actions));
}

} // namespace qv
