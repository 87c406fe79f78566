#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace qv {

class AppButton;
class AppGradientProgressBar;

// The floating card of a running download: 300 px wide, 16 px from the window's bottom-right
// corner, above every page. It takes no input besides its cancel button.
class DownloadProgressCard : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadProgressCard(QWidget* window);

    struct Content
    {
        QString title;
        QString currentFileLine;
        double overall = 0;
        QString countText;
        QString currentFileText;
        std::optional<QString> error;
        std::function<void()> onCancel;
    };

    void present(Content content);

    static constexpr int kWidth = 300;
    static constexpr int kMargin = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QLabel* m_title;
    QLabel* m_currentFileLine;
    AppGradientProgressBar* m_bar;
    QLabel* m_overallText;
    QLabel* m_currentFileText;
    QLabel* m_error;
    AppButton* m_cancel;
    std::function<void()> m_onCancel;
};

// The download card of the report page in the root overlay of its context's window. Hidden until
// the first show; once disposed nothing shows any more.
class DownloadProgressOverlay
{
public:
    [[nodiscard]] static std::unique_ptr<DownloadProgressOverlay> attach(QWidget* context);

    ~DownloadProgressOverlay();
    DownloadProgressOverlay(const DownloadProgressOverlay&) = delete;
    DownloadProgressOverlay& operator=(const DownloadProgressOverlay&) = delete;

    static inline const QString kTitle = QStringLiteral("下载中…");

    void showOrUpdate(const std::optional<QString>& error,
                      const QString& countText,
                      std::function<void()> onCancel,
                      const QString& currentFileText,
                      const QString& currentFileLine,
                      double overall);
    void hide();
    void dispose();

    [[nodiscard]] bool isShowing() const
    {
        return m_entry != nullptr;
    }

    [[nodiscard]] bool isDisposed() const
    {
        return m_disposed;
    }

    [[nodiscard]] DownloadProgressCard* entry() const
    {
        return m_entry;
    }

    [[nodiscard]] const DownloadProgressCard::Content& content() const
    {
        return m_content;
    }

private:
    explicit DownloadProgressOverlay(QWidget* context);

    QPointer<QWidget> m_context;
    QPointer<DownloadProgressCard> m_entry;
    bool m_disposed = false;
    DownloadProgressCard::Content m_content;
};

} // namespace qv
