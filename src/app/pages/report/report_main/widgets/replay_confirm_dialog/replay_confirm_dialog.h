#pragma once

#include "pages/report/report_main/controller/replay_file_issue_dialog_copy.h"
#include "pages/report/report_main/controller/session_file_validation.h"
#include "pages/report/report_main/widgets/report_glyphs/report_glyph.h"

#include <QColor>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

// One tinted box of issues, its icon and title on top and the files below in a list that scrolls;
// null when there are no issues.
[[nodiscard]] QWidget* buildReplayIssueSection(const QColor& accent,
                                               const QColor& background,
                                               const QColor& border,
                                               ReportGlyphKind icon,
                                               const std::vector<SessionFileIssue>& issues,
                                               const QString& title,
                                               const QString& objectName);

// Lead line, size line, "缺失文件", "损坏文件", question and note, left-aligned.
[[nodiscard]] QWidget* buildReplayFileIssueDialogBody(const ReplayFileIssueDialogCopy& copy,
                                                      const std::vector<SessionFileIssue>& damaged,
                                                      const std::vector<SessionFileIssue>& missing);

// The centred question of a session that is not on disk, with its size and the note for a large one.
[[nodiscard]] QWidget* buildReplayDownloadDialogBody(std::int64_t totalSize);

// The centred notice that a session does not fit on the disk.
[[nodiscard]] QWidget* buildReplayDiskSpaceDialogBody(const QString& text);

struct ReplayConfirmDialogOptions
{
    QString title;
    QString confirmLabel;
    // Design units of the report page.
    double width = 720;
    // Share of the window's height the dialog may take at most.
    double heightFactor = 0.56;
};

// Asks in the standard dialog frame (no close button, the body scrolling when it is too tall) with
// "取消" and the confirm button. True only for the confirm button; any other way of closing, or no
// window to ask in, gives false.
QCoro::Task<bool> showReplayConfirmDialog(QWidget* context, QWidget* body, ReplayConfirmDialogOptions options);

} // namespace qv
