#pragma once

#include "toolkit/controller.h"
#include "toolkit/observable.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace qv {

// How many ECG channels the views show.
enum class EcgDisplayMode
{
    child,
    normal,
};

[[nodiscard]] QString name(EcgDisplayMode mode);
[[nodiscard]] QString label(EcgDisplayMode mode);
[[nodiscard]] int channelCount(EcgDisplayMode mode);
// The mode whose stored name equals the text exactly.
[[nodiscard]] std::optional<EcgDisplayMode> ecgDisplayModeFromName(const QString& text);

// Local display settings. A setting changes in memory only after it was saved.
class ConfigStore : public Controller
{
    Q_OBJECT

public:
    ConfigStore() = default;

    static ConfigStore& to();

    void onInit() override;

    // Both give false while a save of the same setting runs, when the store is closed or when the
    // write fails; they never throw.
    QCoro::Task<bool> setEcgDisplayMode(EcgDisplayMode mode);
    QCoro::Task<bool> setPvdfAutoScale(bool value);

    [[nodiscard]] QLocale locale() const
    {
        return QLocale(QLocale::English, QLocale::UnitedStates);
    }

    [[nodiscard]] QList<QLocale> languages() const
    {
        return {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Chinese, QLocale::China)};
    }

    Observable<EcgDisplayMode> ecgDisplayMode{EcgDisplayMode::child};
    Observable<bool> pvdfAutoScale{false};
    Observable<bool> isSavingEcgDisplayMode{false};
    Observable<bool> isSavingPvdfAutoScale{false};
};

} // namespace qv
