#pragma once

#include "common/widgets/cached_layer.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace qv {

class AppMarqueeText;
class ApplicationController;
class DebouncedInkWell;
class ElidedLabel;
class PopupPanel;

namespace application {

// One page entry: icon above label, white when selected (animated over 180 ms), with the update
// badge on "设置".
class SidebarNavItem : public QWidget
{
    Q_OBJECT

public:
    SidebarNavItem(QString icon, QString label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setBadge(bool badge);

    [[nodiscard]] bool isSelected() const
    {
        return m_selected;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_icon;
    QString m_label;
    bool m_selected = false;
    double m_selection = 0; // 0 unselected … 1 selected, animated
    QVariantAnimation* m_animation;
    QWidget* m_badge;
};

} // namespace application

// The user's ward under the brand name: nothing for a super-administrator, else a scrolling label.
class ApplicationSidebarWardBadge : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationSidebarWardBadge(QWidget* parent = nullptr);

    void setWard(double sidebarWidth, bool isSuperAdmin, const QString& wardName);

private:
    AppMarqueeText* m_text;
};

// The face of the transfer indicator: idle (arrow or error icon), progress (percentage and bar) or
// the certificate warning. Painted from the values it is given.
class ApplicationSidebarDownloadDebugButton : public QWidget
{
    Q_OBJECT

public:
    struct Values
    {
        bool open = false;
        int ongoing = 0;
        int completed = 0;
        int exceptions = 0;
        double progress = 0;
        double diameter = 32;
        double iconSize = 24;
        bool certificateWarning = false;
        QString warningMessage;
        // No report for a while with uploads unfinished: the percentage may be stale.
        bool uploadStalled = false;
        QString uploadStalledMessage;
    };

    explicit ApplicationSidebarDownloadDebugButton(QWidget* parent = nullptr);

    void setValues(const Values& values);

    [[nodiscard]] const Values& values() const
    {
        return m_values;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Values m_values;
};

// The dark column at the left of the frame.
class ApplicationSidebar : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationSidebar(ApplicationController& controller, QWidget* parent = nullptr);
    ~ApplicationSidebar() override;

    // The column width: 5 % of the window's width.
    [[nodiscard]] double sidebarWidth() const;

    // The soft shadow lies beside the column, over the page area's margin: the column itself keeps
    // the whole width its entries are laid out in, so their labels end on dark ground.
    static constexpr int kShadowBand = 4;

    [[nodiscard]] PopupPanel* transferPanel() const
    {
        return m_panel;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    void refreshSelection();
    void refreshWard();
    void refreshTransfer();

    ApplicationController& m_controller;
    QWidget* m_logo;
    ElidedLabel* m_brand;
    ApplicationSidebarWardBadge* m_ward;
    std::vector<DebouncedInkWell*> m_navWells;
    std::vector<application::SidebarNavItem*> m_navItems;
    PopupPanel* m_panel;
    ApplicationSidebarDownloadDebugButton* m_panelFace = nullptr;
    DebouncedInkWell* m_warningWell;
    ApplicationSidebarDownloadDebugButton* m_warningFace;
    bool m_transferPending = false;
    bool m_wardIsSuperAdmin = false;
    QString m_wardName;
    // The column's rounded, shadowed ground: a progress ring or a hover below repaints a small part
    // of it many times a second, and drawing the whole shape again each time is costly.
    CachedLayer m_ground{CachedLayer::Cover::translucent};
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
