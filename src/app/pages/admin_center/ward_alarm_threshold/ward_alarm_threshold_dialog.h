#pragma once

#include "common/entities/org/org_records.h"
#include "common/entities/settings/setting_records.h"
#include "toolkit/subscription.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace qv {

class AppCheckbox;
class AppGradientProgressBar;
class DeviceButton;
class EditFrame;
class InputField;
class VitalSignAlarmThresholdService;

// The heart-rate and respiration alarm limits of one ward: follow the global limits or keep four
// of the ward's own, with a reason for every change, and the ward's change history. A result is
// applied only while the dialog is open, its request generation unchanged and the login session
// the one the request started in.
class WardAlarmThresholdDialog : public QWidget
{
    Q_OBJECT

public:
    explicit WardAlarmThresholdDialog(WardModel ward, QWidget* parent = nullptr);
    ~WardAlarmThresholdDialog() override;

    // Another ward loads afresh.
    void setWard(WardModel ward);

    QCoro::Task<> load();
    QCoro::Task<> save();

    // The follow-global check box.
    void setFollowGlobal(bool follow);
    // Opens the ward's change history; completes when it closes.
    QCoro::Task<> openHistory();

    [[nodiscard]] bool hasChanges() const;

    [[nodiscard]] bool isLoading() const
    {
        return m_loading;
    }

    [[nodiscard]] bool isSaving() const
    {
        return m_saving;
    }

    [[nodiscard]] bool followGlobal() const
    {
        return m_followGlobal;
    }

    [[nodiscard]] const QString& errorText() const
    {
        return m_errorText;
    }

    [[nodiscard]] const std::optional<VitalSignAlarmThresholdSettingModel>& wardSetting() const
    {
        return m_wardSetting;
    }

    [[nodiscard]] bool isEditable() const;

    // The lowest and highest value a limit (0 to 3, in field order) accepts now.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> limitRange(int index) const;
    // The field's message for a text, or none.
    [[nodiscard]] std::optional<QString> validateLimit(int index, const QString& text) const;

    [[nodiscard]] InputField* limitField(int index) const
    {
        return m_limitFields[static_cast<std::size_t>(index)];
    }

    [[nodiscard]] InputField* reasonField() const
    {
        return m_reason;
    }

    [[nodiscard]] EditFrame* frame() const
    {
        return m_frame;
    }

private:
    void setFields(const VitalSignAlarmThresholdSettingModel& setting);
    void rebuildLimitInputs();
    void sync();
    [[nodiscard]] std::array<std::optional<std::int64_t>, 4> typedLimits() const;

    WardModel m_ward;
    VitalSignAlarmThresholdService& m_service;
    std::optional<VitalSignAlarmThresholdSettingModel> m_wardSetting;
    std::optional<VitalSignAlarmThresholdSettingModel> m_globalSetting;
    bool m_followGlobal = true;
    bool m_loading = true;
    bool m_saving = false;
    QString m_errorText;
    quint64 m_requestGeneration = 0;
    std::array<QString, 4> m_limitTexts;
    Subscription m_sessionWorker;

    EditFrame* m_frame = nullptr;
    AppGradientProgressBar* m_loadingBar = nullptr;
    QLabel* m_error = nullptr;
    DeviceButton* m_reload = nullptr;
    QWidget* m_settingPanel = nullptr;
    AppCheckbox* m_followBox = nullptr;
    QLabel* m_followNote = nullptr;
    QWidget* m_linesPanel = nullptr;
    std::array<QLabel*, 4> m_limitLines{};
    QWidget* m_inputsPanel = nullptr;
    QVBoxLayout* m_inputsLayout = nullptr;
    std::array<InputField*, 4> m_limitFields{};
    InputField* m_reason = nullptr;
    AppGradientProgressBar* m_savingBar = nullptr;
};

} // namespace qv
