#pragma once

#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/cached_layer.h"

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace qv {

class ReplayCacheController;

// The channel choice of the review's upper pane: CH1 … CHn in a rounded box. Disabled it cannot be
// opened and draws grey.
class EcgChannelDropdown : public QComboBox
{
    Q_OBJECT

public:
    EcgChannelDropdown(int value,
                       std::function<void(int channel)> onChanged,
                       bool enabled,
                       int channelCount,
                       QWidget* parent = nullptr);

    // Shows the value (the first item when it is out of range), offers channelCount channels.
    void setInputs(int value, bool enabled, int channelCount);

    [[nodiscard]] int channelCount() const
    {
        return count();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(int)> m_onChanged;
};

// "隐藏底部" / "显示底部" at the right of the toolbar.
class ToolbarToggleButton : public DebouncedInkWell
{
    Q_OBJECT

public:
    explicit ToolbarToggleButton(std::function<void()> onTap, QWidget* parent = nullptr);

    void setBottomVisible(bool bottomVisible);

    [[nodiscard]] QString text() const;
};

// How far the per-channel cache files have got, while the primary build is over and not every
// channel is ready: a ring with "缓存生成 n%" while they build, "缓存待生成" before.
class ChannelCacheProgressBadge : public QWidget
{
    Q_OBJECT

public:
    explicit ChannelCacheProgressBadge(ReplayCacheController& controller, QWidget* parent = nullptr);

    // Takes up the controller's figures; resizes (animated) and repaints only when they changed,
    // at most once a frame: a channel build can move its figure every millisecond, faster than any
    // screen shows it, and each repaint draws the rows under the badge again.
    void refresh();

    [[nodiscard]] QString text() const;

    [[nodiscard]] bool showsRing() const
    {
        return m_building;
    }

    [[nodiscard]] int percent() const
    {
        return m_percent;
    }

    [[nodiscard]] QSize sizeHint() const override;

    // Tests shorten the size animation (160 ms).
    void setAnimationDuration(int ms);

    // How often the badge's face was drawn, not copied.
    [[nodiscard]] int faceDraws() const
    {
        return m_picture.renderCount();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] int targetWidth() const;
    void paintFace(QPainter& painter) const;
    void repaintWithinAFrame();

    QPointer<ReplayCacheController> m_controller;
    bool m_building = false;
    int m_percent = 0;
    QVariantAnimation* m_widthAnimation;
    CachedLayer m_picture;
    bool m_shownOnce = false;
};

} // namespace qv
