#pragma once

#include <QPointer>
#include <QWidget>

namespace qv {

class FrameWidget;
class ReportMainController;

// Page 3 of the frame, "在线分析". Building it registers the page's one ReportMainController;
// destroying it removes the controller again, which closes it. Its content is the FrameWidget.
class ReportMainPage : public QWidget
{
    Q_OBJECT

public:
    explicit ReportMainPage(QWidget* parent = nullptr);
    ~ReportMainPage() override;

    [[nodiscard]] ReportMainController& controller() const
    {
        return *m_controller;
    }

    [[nodiscard]] FrameWidget* frameWidget() const
    {
        return m_frame;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ReportMainController> m_controller;
    FrameWidget* m_frame = nullptr;
};

} // namespace qv
