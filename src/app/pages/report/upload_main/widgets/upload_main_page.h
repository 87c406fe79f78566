#pragma once

#include "common/entities/menu/menu_model.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <chrono>
#include <vector>

class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace qv {
class TapGuard;
} // namespace qv

namespace qv::upload {

class UploadMainController;

// The pill-shaped tab bar: equal slots, a white pill under the current tab that slides to a new
// one, the current label dark and bold.
class UploadTabBar : public QWidget
{
    Q_OBJECT

public:
    UploadTabBar(std::function<void(int)> onTap, QWidget* parent = nullptr);

    void setTabs(const std::vector<MenuModel>& tabs, int current);

    // Width of the bar for the width available to it.
    [[nodiscard]] static double barWidth(double available);
    [[nodiscard]] QRectF slotRect(int index) const;
    // Where the pill rests under a tab.
    [[nodiscard]] QRectF pillRect(double position) const;

    [[nodiscard]] double pillPosition() const
    {
        return m_position;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(int)> m_onTap;
    std::vector<QString> m_names;
    std::vector<TapGuard*> m_guards;
    int m_current = 0;
    double m_position = 0;
    double m_labelPosition = 0;
    QVariantAnimation* m_slide;
    QVariantAnimation* m_labels;
};

// The upload page: one white card with the tab bar and the current tab, and the two wait layers
// that take all input while a command's acknowledgement or a directory is awaited (the directory
// layer on top).
class UploadMainPage : public QWidget
{
    Q_OBJECT

public:
    explicit UploadMainPage(UploadMainController& controller, QWidget* parent = nullptr);
    ~UploadMainPage() override;

    [[nodiscard]] QWidget* ackLayer() const
    {
        return m_ackLayer;
    }

    [[nodiscard]] QWidget* directoryLayer() const
    {
        return m_directoryLayer;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncLayers();
    void syncContent();
    void placeLayers();

    UploadMainController& m_controller;
    UploadTabBar* m_tabBar;
    QWidget* m_tabRow;
    QStackedWidget* m_content;
    QWidget* m_ackLayer;
    QWidget* m_directoryLayer;
    QLabel* m_directoryText;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv::upload
