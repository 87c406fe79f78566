#pragma once

#include "pages/report/report_main/widgets/util/models/ecg_time_selection.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qv {

class ChannelCacheProgressBadge;
class EcgChannelDropdown;
class EcgTiledChannelView;
class ReplayCacheController;
class ToolbarToggleButton;

// The review's upper pane: a card with the channel choice and the lower-pane toggle above the
// tiled view of one channel, and the channel cache badge over its lower right corner.
class EcgReviewTopPanel : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(int channel)> onChannelChanged;
        std::function<void()> onToggleBottom;
        std::function<void(const EcgTimeSelectionPtr&)> onSelectionChanged;
    };

    EcgReviewTopPanel(ReplayCacheController& controller,
                      int selectedChannel,
                      int channelCount,
                      bool bottomVisible,
                      EcgTimeSelectionNotifier& selection,
                      Callbacks callbacks,
                      QWidget* parent = nullptr);

    // The panel's inputs of this build; the controller's figures are read again too.
    void setInputs(int selectedChannel, int channelCount, bool bottomVisible);

    [[nodiscard]] EcgChannelDropdown* channelDropdown() const
    {
        return m_dropdown;
    }

    [[nodiscard]] ToolbarToggleButton* toggleButton() const
    {
        return m_toggle;
    }

    [[nodiscard]] ChannelCacheProgressBadge* cacheBadge() const
    {
        return m_badge;
    }

    [[nodiscard]] EcgTiledChannelView* channelView() const
    {
        return m_view;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeBadge();

    QPointer<ReplayCacheController> m_controller;
    EcgChannelDropdown* m_dropdown;
    ToolbarToggleButton* m_toggle;
    EcgTiledChannelView* m_view;
    ChannelCacheProgressBadge* m_badge;
};

} // namespace qv
