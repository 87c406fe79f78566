#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace qv {

class AppGradientProgressBar;
class DeviceButton;

// The layer a shown switch overlay puts over the whole window: dimmed, taking every mouse and key
// event, with the progress card in its centre.
class SessionSwitchOverlayLayer : public QWidget
{
    Q_OBJECT

public:
    explicit SessionSwitchOverlayLayer(QWidget* window);

    // Title, stage text, progress 0..1 and the cancel action (empty: no cancel button).
    void present(const QString& title, const QString& message, double progress, std::function<void()> onCancel);

    [[nodiscard]] QWidget* card() const
    {
        return m_card;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeCard();

    QWidget* m_card;
    QLabel* m_title;
    QLabel* m_message;
    AppGradientProgressBar* m_bar;
    QLabel* m_percent;
    DeviceButton* m_cancel;
    std::function<void()> m_onCancel;
};

// The modal progress card of a replay session switch, in the root overlay of its context's window.
// Hidden until the first show; after dispose nothing shows any more.
class SessionSwitchOverlay
{
public:
    [[nodiscard]] static std::unique_ptr<SessionSwitchOverlay> attach(QWidget* context);

    ~SessionSwitchOverlay();
    SessionSwitchOverlay(const SessionSwitchOverlay&) = delete;
    SessionSwitchOverlay& operator=(const SessionSwitchOverlay&) = delete;

    static inline const QString kTitle = QStringLiteral("文件切换中");

    // Sets title, stage text, progress (kept within 0..1) and cancel action, and shows the layer or
    // redraws it.
    void showOrUpdate(std::function<void()> onCancel, const QString& message, double progress);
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

    [[nodiscard]] SessionSwitchOverlayLayer* entry() const
    {
        return m_entry;
    }

    [[nodiscard]] const QString& title() const
    {
        return m_title;
    }

    [[nodiscard]] const QString& message() const
    {
        return m_message;
    }

    [[nodiscard]] double progress() const
    {
        return m_progress;
    }

    [[nodiscard]] bool hasCancelAction() const
    {
        return static_cast<bool>(m_onCancel);
    }

    // "37%": the progress in whole percent, rounded.
    [[nodiscard]] static QString percentText(double progress);

private:
    explicit SessionSwitchOverlay(QWidget* context);

    QPointer<QWidget> m_context;
    QPointer<SessionSwitchOverlayLayer> m_entry;
    bool m_disposed = false;
    QString m_title;
    QString m_message;
    double m_progress = 0;
    std::function<void()> m_onCancel;
};

} // namespace qv
