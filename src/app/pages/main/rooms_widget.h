#pragma once

#include "common/entities/org/org_records.h"
#include "room_device_card.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVariantAnimation;
class QWheelEvent;
class QVBoxLayout;

namespace qv {

class ElidedLabel;

class MainController;

enum class RoomDropState
{
    idle,     // nothing dragged over the room
    sameRoom, // the dragged device already belongs to the room
    valid,    // the room accepts the device
    invalid,  // the room refuses it
};

// One room of the home: a full box with its header and a four-column grid of device cards one row
// high that scrolls to its further rows, or the label alone while it has no devices. It is a drop
// target for dragged device cards and repaints on the room's own id.
class RoomBox : public QWidget
{
    Q_OBJECT

public:
    // The box's own colour, beneath its cards.
    static inline const QColor kFill{0xF7, 0xF8, 0xFA};

    RoomBox(MainController& controller, RoomModel room, HomeCardActions actions, QWidget* parent = nullptr);

    [[nodiscard]] const RoomModel& room() const
    {
        return m_room;
    }

    [[nodiscard]] RoomDropState dropState() const
    {
        return m_dropState;
    }

    // Brings the cards that missed changes out of sight up to date where they now lie in view.
    void catchUpCardsInView();

    [[nodiscard]] std::vector<RoomDeviceCard*> cards() const
    {
        return m_cards;
    }

    [[nodiscard]] int rebuildCount() const
    {
        return m_rebuildCount;
    }

    // How often a device message made the box look at its room's record.
    [[nodiscard]] int roomCheckCount() const
    {
        return m_roomCheckCount;
    }

    // The drag handlers, callable directly: a device enters, leaves or is dropped on the room.
    void dragEnteredWith(const DeviceModel& device);
    void dragLeft();
    void droppedWith(const DeviceModel& device);

    void toggleExpanded();

    // Takes the room's current record from the home's state: repaints what changed, rebuilds the
    // cards when the room's devices did.
    void refreshFromState();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] const RoomModel* currentRoom() const;
    // Rebuilds the box when the room's devices or its number changed; true when it did.
    bool takeRoomShape(const RoomModel& current);
    void refreshRoom();
    void applyExpansion();
    void rebuild();
    void layoutCards();
    void applyDropState(RoomDropState state);
    [[nodiscard]] int expandedHeight() const;
    [[nodiscard]] double cardWidth() const;
    void startCardDrag(RoomDeviceCard* card);
    bool scrollByDraggingSpace(QEvent* event);
    bool scrollGridByWheel(QWheelEvent* event);
    [[nodiscard]] bool isOverCard(QPoint globalPosition) const;

    QPointer<MainController> m_controller;
    RoomModel m_room;
    HomeCardActions m_actions;
    RoomDropState m_dropState = RoomDropState::idle;
    std::optional<DeviceModel> m_dragged;
    bool m_draggedAccepted = false;
    int m_rebuildCount = 0;
    QWidget* m_header = nullptr;
    QLabel* m_label = nullptr;
    ElidedLabel* m_summary = nullptr;
    QLabel* m_toggle = nullptr;
    QScrollArea* m_body = nullptr;
    QWidget* m_row = nullptr;
    std::vector<RoomDeviceCard*> m_cards;
    QVariantAnimation* m_heightAnimation = nullptr;
    std::optional<QPoint> m_pressPosition;
    std::optional<double> m_spaceDragLastY;
    int m_wheelRemainder = 0;
    Subscription m_roomSubscription;
    // Whether the box looked at its room since the rooms' last notice.
    Subscription m_roomsNotice;
    bool m_roomChecked = false;
    int m_roomCheckCount = 0;
    qint64 m_lastHeaderTapMs = 0;
    // Where currentRoom() last found the room: in which list, of how many rooms, at which place.
    mutable const RoomModel* m_foundIn = nullptr;
    mutable std::size_t m_foundAmong = 0;
    mutable std::size_t m_foundAt = 0;
};

// The rooms of the signed-in user's ward in the controller's order, or the empty-ward notice.
class RoomsWidget : public QWidget
{
    Q_OBJECT

public:
    RoomsWidget(MainController& controller, HomeCardActions actions, QWidget* parent = nullptr);
    ~RoomsWidget() override;

    [[nodiscard]] static QString getRoomPatientsSummary(const RoomModel& room);
    [[nodiscard]] static QString getBedJoinName(const std::optional<QString>& bedNumber,
                                                const std::optional<PatientModel>& patient);
    [[nodiscard]] static QString formatPatientAge(const QString& age);
    [[nodiscard]] static RoomDropState resolveDropState(const RoomModel& room,
                                                        const std::vector<DeviceModel>& accepted,
                                                        const std::vector<DeviceModel>& rejected);
    [[nodiscard]] static QColor roomAccentColor(RoomDropState state);
    [[nodiscard]] static double resolveRoomLabelWidth(
        const QString& text, const QFont& font, double minWidth, double maxWidth, double horizontalPadding);
    [[nodiscard]] static bool isDeviceAlive(const DeviceModel& device);

    [[nodiscard]] std::vector<RoomBox*> roomBoxes() const
    {
        return m_boxes;
    }

    [[nodiscard]] QLabel* notice() const
    {
        return m_notice;
    }

    // How often the whole list was built again (not per device message).
    [[nodiscard]] int listRebuildCount() const
    {
        return m_listRebuildCount;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void rebuildIfShapeChanged();
    void rebuildList();

    QPointer<MainController> m_controller;
    HomeCardActions m_actions;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QLabel* m_notice = nullptr;
    std::vector<RoomBox*> m_boxes;
    std::vector<std::pair<std::int64_t, bool>> m_shape; // room id, has devices
    int m_listRebuildCount = 0;
    Subscription m_roomsSubscription;
};

} // namespace qv
