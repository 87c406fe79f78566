#pragma once

#include "common/entities/menu/menu_model.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class QStackedWidget;
class QVariantAnimation;

namespace qv {

class SettingMainController;
class TapGuard;

// The tab bar of the centre: one fixed pill for a single entry, else equal entries with a white
// thumb sliding under the chosen one. Taps within 200 ms of the last accepted one are dropped.
class AdminTabBar : public QWidget
{
    Q_OBJECT

public:
    explicit AdminTabBar(std::function<void(int)> onTap, QWidget* parent = nullptr);

    void setEntries(const std::vector<MenuModel>& entries, int currentIndex);
    // Where entry i lies (logical pixels).
    [[nodiscard]] QRectF entryRect(int index) const;
    [[nodiscard]] QRectF thumbRect() const;

    [[nodiscard]] bool isSinglePill() const
    {
        return m_entries.size() == 1;
    }

    [[nodiscard]] TapGuard* tapGuard() const
    {
        return m_guard;
    }

    [[nodiscard]] QSize sizeHint() const override;

    std::chrono::milliseconds slideDuration{180};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] double thumbWidth() const;

    std::function<void(int)> m_onTap;
    std::vector<MenuModel> m_entries;
    int m_current = 0;
    double m_thumbX = 0;
    QVariantAnimation* m_slide;
    TapGuard* m_guard;
};

// The tab bar over the role's pages; every page is built once and kept, only the chosen one shows.
class PageListWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PageListWidget(SettingMainController& controller, QWidget* parent = nullptr);

    [[nodiscard]] AdminTabBar* tabBar() const
    {
        return m_tabBar;
    }

    [[nodiscard]] QStackedWidget* pages() const
    {
        return m_pages;
    }

private:
    SettingMainController& m_controller;
    AdminTabBar* m_tabBar;
    QStackedWidget* m_pages;
    std::vector<Subscription> m_subscriptions;
};

// The administration centre: a white rounded card holding the tab bar and the pages.
class SettingMainPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingMainPage(QWidget* parent = nullptr);

    [[nodiscard]] PageListWidget* pageList() const
    {
        return m_pageList;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PageListWidget* m_pageList;
};

} // namespace qv
