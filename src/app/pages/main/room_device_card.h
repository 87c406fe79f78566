#pragma once

#include "common/entities/device/firmware_ota_ui_status.h"
#include "common/entities/org/org_records.h"
#include "common/utils/device_connection_status.h"
#include "toolkit/subscription.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QRegion;
class QVariantAnimation;
class QTimer;

namespace qv {

class DebouncedInkWell;
class DeviceAlarmIndicator;
class DeviceButton;
class MainController;
class SdCardStatusIcon;
struct VitalSignAlarmThresholdSettingModel;

// What a card asks of the home's preview and recording commands; the page fills it from the
// controller. Unset members: nothing pending, no firmware update, taps do nothing.
struct HomeCardActions
{
    std::function<int(const QString& sn)> pendingRecordAckType; // 70 start, 71 stop, 0 none
    std::function<std::optional<FirmwareOtaUiStatus>(const QString& sn)> firmwareOtaUiStatusFor;
    std::function<QString(const QString& sn, bool recording, int pendingType)> buildRecordButtonTitle;
    std::function<QCoro::Task<>(RoomModel, DeviceModel)> startRecordEcg;
    std::function<QCoro::Task<>(RoomModel, DeviceModel)> stopRecordEcg;
    std::function<QCoro::Task<>(RoomModel, DeviceModel)> startPreviewEcg;
    std::function<QCoro::Task<>(RoomModel, DeviceModel)> stopPreviewEcg;
};

// One device of a room on the home: who lies in the bed, battery, Wi-Fi and storage card, the
// serial and remark, the vitals with the record and preview buttons or the panel that says why
// there are none, and the alarm lamp. Laid out on an 800 × 400 design and scaled into its cell;
// each section repaints on its own id of the controller.
class RoomDeviceCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kDesignWidth = 800;
    static constexpr double kDesignHeight = 400;
    static inline const QColor kAlertRed{0xCC, 0x10, 0x10};
    static inline const QColor kRimGrey{0xD8, 0xD8, 0xD8};
    static inline const QColor kValueRed{0xFF, 0x3B, 0x30};
    static inline const QColor kPreviewGreyBlue{0x89, 0x9D, 0xB5};

    RoomDeviceCard(MainController& controller,
                   RoomModel room,
                   DeviceModel device,
                   HomeCardActions actions,
                   QWidget* parent = nullptr);
    ~RoomDeviceCard() override;

    [[nodiscard]] const DeviceModel& device() const
    {
        ensureCurrent();
        return m_device;
    }

    // What the card shows, for tests and the pictures.
    [[nodiscard]] std::optional<DeviceConnectionStatusDisplay> statusDisplay() const;
    [[nodiscard]] bool isVitalAlert() const;
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString remarkText() const;
    [[nodiscard]] QString heartRateText() const;
    [[nodiscard]] QString respirationText() const;
    [[nodiscard]] QString motionText() const;
    [[nodiscard]] QString bedBadgeText() const;
    [[nodiscard]] bool isHeartRateRed() const;

    // How often the title was drawn.
    [[nodiscard]] int titlePaintCount() const
    {
        return m_titlePaints;
    }

    [[nodiscard]] QColor batteryColor() const;
    [[nodiscard]] int batteryBars() const;
    [[nodiscard]] bool isCharging() const;
    [[nodiscard]] std::optional<int> wifiLevel() const;

    [[nodiscard]] DeviceButton* recordButton() const
    {
        return m_record;
    }

    [[nodiscard]] DeviceButton* previewButton() const
    {
        return m_preview;
    }

    // The colour the card lies on. An opaque one makes the card opaque: it fills its rounded
    // corners itself, so a repaint of one of its sections draws nothing beneath it.
    void setBackdropColor(const QColor& color);

    // Repaints: the whole card after its record changed in the home's lists.
    void refreshFromState();
    // The same with the records its room already found, without searching the lists again.
    void refreshWith(const RoomModel& room, const DeviceModel& device);
    // Brings a card that missed changes while out of sight up to date once it lies in view again
    // (the room grid and the room list call it as they scroll).
    void catchUpIfInView();

    // Told by the home's widgets between the cards and the window whenever one of them moved,
    // resized, scrolled, showed or hid: the cards' kept answers to whether they lie in view are
    // worked out again.
    static void noteViewChanged()
    {
        ++s_viewChanges;
    }

    // The card's parts that a device message can change on their own.
    enum class Section
    {
        whole,
        frame,
        title,
        metrics,
        actions,
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Copies the card's record from the home's lists; ensureCurrent only when it moved on since.
    void takeCurrentRecord() const;
    void ensureCurrent() const;
    [[nodiscard]] bool isOutOfSight() const;
    // Takes the record and refreshes the buttons and the rim of a card that missed changes.
    void catchUp();
    [[nodiscard]] double k() const;
    [[nodiscard]] QPointF origin() const;
    [[nodiscard]] VitalSignAlarmThresholdSettingModel thresholds() const;
    [[nodiscard]] bool isOffBed() const;
    [[nodiscard]] bool isRecording() const;
    // The rim (grey fading to the alert red as alertProgress goes from 0 to 1), the white card and
    // the remove button, in design units.
    static void paintRim(QPainter& painter, double alertProgress);
    void applyDesignTransform(QPainter& painter) const;
    // The card's own drawing of the exposed region, without its child widgets; it never lays out.
    void paintCard(QPainter& painter, const QRegion& exposed);
    // The rim, card and remove button on the backdrop for the card's size, drawn once and kept.
    [[nodiscard]] QPixmap facePixmap(bool alert) const;
    // The area below the title that the status panel covers.
    [[nodiscard]] QRect bodyRect() const;
    void paintTitle(QPainter& painter) const;
    void paintStatusPanel(QPainter& painter, const DeviceConnectionStatusDisplay& display) const;
    void paintVitals(QPainter& painter) const;
    void refreshActions();
    void setRecordAction();
    void refreshFrame(Section changed = Section::whole);
    // Takes the card's current record from the home's lists and repaints what the section shows.
    void refreshSection(Section changed);
    [[nodiscard]] QRect sectionRect(Section section) const;
    // The card's design box in the card's pixels, partly covered pixels included.
    [[nodiscard]] QRect toDevice(const QRectF& design) const;
    // Where the title draws anything, in the card's pixels.
    [[nodiscard]] QRect titleInkRect() const;
    void placeChildren();
    void listenForRepaints();

    QPointer<MainController> m_controller;
    // A cache of the card's record in the home's lists, taken again when read after it moved on.
    mutable RoomModel m_room;
    mutable DeviceModel m_device;
    mutable bool m_recordStale = false;
    // Whether the card lay out of sight when last asked, and the count of view changes then: asked
    // for each device message, the walk up the parents is done again only after one.
    static inline std::uint64_t s_viewChanges = 0;
    mutable std::uint64_t m_sightCheckedAt = ~std::uint64_t{0};
    mutable bool m_outOfSight = false;
    // The buttons, the storage-card icon and the rim missed a change while out of sight.
    bool m_childrenStale = false;
    bool m_built = false;
    HomeCardActions m_actions;
    std::optional<DeviceConnectionStatusDisplay> m_shownStatus;
    bool m_recordStops = false; // the record button's action: stop (true) or start
    double m_alertProgress = 0;
    int m_titlePaints = 0;
    QColor m_backdrop = Qt::transparent;
    bool m_alertTarget = false;
    QVariantAnimation* m_rimAnimation = nullptr;
    QTimer* m_spinTimer = nullptr;
    DeviceButton* m_record = nullptr;
    DeviceButton* m_preview = nullptr;
    DebouncedInkWell* m_remove = nullptr;
    DebouncedInkWell* m_edit = nullptr;
    DeviceAlarmIndicator* m_alarm = nullptr;
    SdCardStatusIcon* m_sdIcon = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
