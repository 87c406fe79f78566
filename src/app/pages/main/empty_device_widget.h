#pragma once

#include "common/entities/org/org_records.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QDrag;
class QPropertyAnimation;
class QScrollArea;

namespace qv {

class DebouncedInkWell;
class HomeDeviceBox;
class MainController;

// The strip of unassigned devices under the rooms: a label block, then a horizontally scrolling row
// of device cards between two scroll buttons. Each card is a drag source for binding it to a room.
class EmptyDeviceWidget : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kWeakNetworkText = QStringLiteral("网络不稳定");
    static inline const QString kBoardMissingText = QStringLiteral("信号板未接入");

    explicit EmptyDeviceWidget(QWidget* parent = nullptr);
    ~EmptyDeviceWidget() override;

    // Not offline by the heartbeat rule (a weak network counts as alive).
    [[nodiscard]] static bool isDeviceAlive(const DeviceModel& device);

    // Scrolls the list by a distance, animated; nothing when less than a pixel would change.
    // Returns whether an animation started.
    bool scrollBy(double distance);
    [[nodiscard]] int scrollPosition() const;

    [[nodiscard]] QPropertyAnimation* scrollAnimation() const
    {
        return m_scrollAnimation;
    }

    [[nodiscard]] std::vector<HomeDeviceBox*> boxes() const;

    // The drag of one card, built without running it (QDrag::exec blocks).
    [[nodiscard]] QDrag* makeDrag(HomeDeviceBox* box);
    void dragStarted(const DeviceModel& device);
    void dragEnded(QWidget* context);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildList();
    void rebuildCard(const QString& sn);
    HomeDeviceBox* buildBox(const DeviceModel& device);

    // How a device's card looks: its dot and its status pill.
    struct CardLook
    {
        bool alive = false;
        std::optional<QString> text;
        std::optional<QColor> color;
    };

    [[nodiscard]] static CardLook lookOf(const DeviceModel& device);
    void placeCards();
    void layoutRow();
    void startDrag(HomeDeviceBox* box);

    QPointer<MainController> m_controller;
    QWidget* m_area = nullptr;
    QWidget* m_row = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    DebouncedInkWell* m_leftButton = nullptr;
    DebouncedInkWell* m_rightButton = nullptr;
    QPropertyAnimation* m_scrollAnimation = nullptr;
    std::vector<HomeDeviceBox*> m_boxes;
    std::map<QString, Subscription> m_cardSubscriptions;
    Subscription m_devicesSubscription;
    std::optional<QPoint> m_pressPosition;
};

} // namespace qv
