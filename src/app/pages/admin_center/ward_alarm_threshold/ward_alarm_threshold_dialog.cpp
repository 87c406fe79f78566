/*
 * Shows and edits the four alarm limits of one ward, which either follow the global setting or are
 * its own. load fetches the ward and global settings, setFields copies the numbers into
 * m_limitTexts, and sync projects the whole state onto the widgets; save validates the texts,
 * sends them and takes the answer as the new baseline. Awaited results are applied only if the
 * dialog still exists and neither the request generation nor the login session has moved on. State
 * changes have to be followed by sync, or the widgets keep showing the old state.
 */
#include "ward_alarm_threshold_dialog.h"

#include "common/apis/audit_api.h"
#include "common/services/vital_sign_alarm_threshold_service.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/input_formatters.h"
#include "common/utils/user_error_text.h"
#include "common/widgets/buttons/app_checkbox.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/buttons/table_action_icon_button.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/dialogs/edit_frame.h"
#include "common/widgets/inputs/input_field.h"
#include "common/widgets/progress/app_gradient_progress_bar.h"
#include "common/widgets/toast_service.h"
#include "global/global.h"
#include "pages/setting/widgets/system_setting_history_dialog.h"
#include "toolkit/detach.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace qv {

namespace {

struct LimitInfo
{
    const char* label;
    const char* unit;
};

// The position is the key throughout: 0 and 1 are the heart rate pair, 2 and 3 the respiration
// pair, lower before upper. limitValue, limitRange and the arguments in save depend on this order.
const std::array<LimitInfo, 4> kLimits = {{
    {"心率下限", "bpm"},
    {"心率上限", "bpm"},
    {"呼吸率下限", "次/min"},
    {"呼吸率上限", "次/min"},
}};

QString limitLabel(int index)
{
    return QString::fromUtf8(kLimits[static_cast<std::size_t>(index)].label);
}

QString limitUnit(int index)
{
    return QString::fromUtf8(kLimits[static_cast<std::size_t>(index)].unit);
}

// Index 3 falls into the default branch, so callers must stay within 0 to 3.
std::int64_t limitValue(const VitalSignAlarmThresholdSettingModel& setting, int index)
{
    switch (index) {
    case 0:
        return setting.heartRateLower;
    case 1:
        return setting.heartRateUpper;
    case 2:
        return setting.respirationRateLower;
    default:
        return setting.respirationRateUpper;
    }
}

// The whole trimmed text has to be one integer: " 60 " gives 60, while an empty text, "6x" or a
// number beyond 64 bits gives nothing.
std::optional<std::int64_t> wholeNumber(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// The server's and the station's own refusals read as they are; a transport failure's library
// text becomes the action's Chinese text.
QString thresholdFailureText(const std::exception_ptr& failure, const QString& fallback)
{
    // Rethrowing is the way to reach the exception's type. `failure` must not be null, which holds
    // because callers pass it only after a catch block has filled it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return userErrorText(e, fallback, QStringLiteral("ward alarm threshold"));
    } catch (...) {
        return fallback;
    }
}

// Drawn on the first call and then reused. It needs a running GUI application, since it paints on
// a QPixmap.
QIcon historyIcon()
{
    static const QIcon icon = [] {
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Qt counts arc angles in sixteenths of a degree and a negative span runs clockwise.
        // Starting at 200 degrees and sweeping 300 leaves a 60 degree gap at the lower left, where
        // the arrow head sits.
        painter.drawArc(QRectF(14, 14, 68, 68), 200 * 16, -300 * 16);
        painter.drawLine(QPointF(48, 30), QPointF(48, 50));
        painter.drawLine(QPointF(48, 50), QPointF(62, 60));
        QPainterPath arrow;
        arrow.moveTo(8, 52);
        arrow.lineTo(17, 64);
        arrow.lineTo(27, 52);
        painter.drawPath(arrow);
        return QIcon(pixmap);
    }();
    return icon;
}

QLabel* thresholdLabel(const QString& text, double size, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    // Error texts pass through this label too, so markup characters in them are shown as typed and
    // not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(AppScale::font(size, 13)));
    return label;
}

} // namespace

WardAlarmThresholdDialog::WardAlarmThresholdDialog(WardModel ward, QWidget* parent)
    : QWidget(parent)
    , m_ward(std::move(ward))
    , m_service(VitalSignAlarmThresholdService::ensureRegistered())
{
    setObjectName(QStringLiteral("wardAlarmThresholdDialog"));

    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("wardThresholdForm"));
    // Word-wrapped notes would otherwise make the form as narrow as its longest word.
    form->setMinimumWidth(px(AppScale::balanced(460, 320)));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(AppScale::gap(16, 8)));

    m_loadingBar = new AppGradientProgressBar;
    m_loadingBar->setObjectName(QStringLiteral("wardThresholdLoadingBar"));
    column->addWidget(m_loadingBar);
    m_error = thresholdLabel(QString(), 18);
    m_error->setObjectName(QStringLiteral("wardThresholdError"));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.error.name()));
    column->addWidget(m_error);
    DeviceButtonOptions reloadOptions;
    reloadOptions.text = QStringLiteral("重新加载");
    // The button callbacks are coroutines and capture this guarded pointer, so one that starts
    // after the dialog is destroyed does nothing.
    const QPointer<WardAlarmThresholdDialog> self(this);
    reloadOptions.onPressed = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->load();
        }
    };
    m_reload = new DeviceButton(reloadOptions);
    m_reload->setObjectName(QStringLiteral("wardThresholdReloadButton"));
    column->addWidget(m_reload, 0, Qt::AlignLeft);

    m_settingPanel = new QWidget;
    m_settingPanel->setObjectName(QStringLiteral("wardThresholdSettingPanel"));
    auto* panel = new QVBoxLayout(m_settingPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(px(AppScale::gap(14, 8)));

    auto* followRow = new QHBoxLayout;
    followRow->setSpacing(px(AppScale::gap(8, 4)));
    AppCheckboxOptions followOptions;
    followOptions.value = true;
    m_followBox = new AppCheckbox(followOptions);
    m_followBox->setObjectName(QStringLiteral("wardThresholdFollowGlobal"));
    followRow->addWidget(m_followBox);
    followRow->addWidget(thresholdLabel(QStringLiteral("使用全局默认阈值"), 20));
    followRow->addStretch(1);
    TableActionIconButtonOptions historyOptions;
    historyOptions.tooltip = QStringLiteral("查看修改历史");
    historyOptions.icon = historyIcon();
    historyOptions.size = 48;
    historyOptions.iconSize = 26;
    historyOptions.onPressed = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->openHistory();
        }
    };
    auto* history = new TableActionIconButton(historyOptions);
    history->setObjectName(QStringLiteral("wardThresholdHistoryButton"));
    followRow->addWidget(history);
    panel->addLayout(followRow);

    m_followNote = thresholdLabel(QString(), 17);
    m_followNote->setObjectName(QStringLiteral("wardThresholdFollowNote"));
    m_followNote->setStyleSheet(QStringLiteral("color: #6B7280;"));
    panel->addWidget(m_followNote);

    m_linesPanel = new QWidget;
    m_linesPanel->setObjectName(QStringLiteral("wardThresholdLines"));
    auto* lines = new QVBoxLayout(m_linesPanel);
    lines->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        // These read-only lines show the limits while the ward follows the global setting; sync
        // fills in their text.
        m_limitLines[static_cast<std::size_t>(i)] = thresholdLabel(QString(), 20);
        m_limitLines[static_cast<std::size_t>(i)]->setObjectName(QStringLiteral("wardThresholdLine%1").arg(i));
        lines->addWidget(m_limitLines[static_cast<std::size_t>(i)]);
    }
    panel->addWidget(m_linesPanel);

    m_inputsPanel = new QWidget;
    m_inputsPanel->setObjectName(QStringLiteral("wardThresholdInputs"));
    m_inputsLayout = new QVBoxLayout(m_inputsPanel);
    m_inputsLayout->setContentsMargins(0, 0, 0, 0);
    m_inputsLayout->setSpacing(px(AppScale::gap(12, 6)));
    panel->addWidget(m_inputsPanel);

    InputFieldOptions reasonOptions;
    reasonOptions.hintText = QStringLiteral("请输入修改原因");
    reasonOptions.validator = [](const QString& text) -> std::optional<QString> {
        // A reason made only of blanks counts as missing, in line with save, which sends the
        // trimmed text.
        if (text.trimmed().isEmpty()) {
            return QStringLiteral("请填写修改原因");
        }
        return std::nullopt;
    };
    m_reason = buildInputField(500, QStringLiteral("修改原因"), reasonOptions);
    m_reason->setObjectName(QStringLiteral("wardThresholdReasonField"));
    panel->addWidget(m_reason);

    m_savingBar = new AppGradientProgressBar;
    m_savingBar->setObjectName(QStringLiteral("wardThresholdSavingBar"));
    panel->addWidget(m_savingBar);
    column->addWidget(m_settingPanel);

    // No setting has arrived yet, so these inputs carry the ranges of a default model. A
    // successful load builds them again with the real ranges.
    rebuildLimitInputs();

    EditFrameOptions options;
    options.onConfirm = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->save();
        }
    };
    options.shrinkToContent = true;
    m_frame = editFrame(
        new EditFrameFormBody(form, 560), m_ward.name + QStringLiteral(" · 报警阈值"), 480, 620, std::move(options));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    m_followBox->setOnChanged([self](bool value) {
        if (self) {
            self->setFollowGlobal(value);
        }
    });

    // A cleared login session makes everything shown stale.
    m_sessionWorker = m_service.sessionCounter.listen([self](const quint64&) {
        if (!self) {
            return;
        }
        // Raising the generation makes a running load or save return without applying its result.
        // Such a coroutine no longer resets the busy flags either, so both are cleared here.
        ++self->m_requestGeneration;
        self->m_wardSetting.reset();
        self->m_errorText = QStringLiteral("登录状态已变化，请重新打开");
        self->m_loading = false;
        self->m_saving = false;
        self->sync();
    });
    sync();
    // A constructor cannot await, so the first load runs detached and checks for itself whether
    // the dialog still exists.
    detach(load());
}

WardAlarmThresholdDialog::~WardAlarmThresholdDialog()
{
    ++m_requestGeneration;
}

// Only a different id starts a load. A changed record of the same ward is just stored, so values
// being typed are not thrown away.
void WardAlarmThresholdDialog::setWard(WardModel ward)
{
    const bool other = ward.id != m_ward.id;
    m_ward = std::move(ward);
    if (other) {
        detach(load());
    }
}

// Editing needs a loaded setting that grants it, and it is suspended while a save runs so the sent
// values cannot drift from the shown ones.
bool WardAlarmThresholdDialog::isEditable() const
{
    return m_wardSetting && m_wardSetting->canEdit && !m_saving;
}

// Clears the old setting, error and reason first, so nothing of a previous ward stays visible
// while the requests run. A failure leaves m_wardSetting empty, which is what brings up the reload
// button.
QCoro::Task<> WardAlarmThresholdDialog::load()
{
    // Each load takes a new number, so when two overlap only the later one may apply its answer.
    const quint64 own = ++m_requestGeneration;
    const quint64 session = m_service.sessionGeneration();
    const QPointer<WardAlarmThresholdDialog> self(this);
    m_loading = true;
    m_wardSetting.reset();
    m_errorText.clear();
    m_reason->lineEdit()->clear();
    sync();

    VitalSignAlarmThresholdService& service = m_service;
    const std::int64_t wardId = m_ward.id;
    // QCoro tasks start when they are called, so both requests are under way before the first
    // await. Ward id 0 stands for the global setting.
    QCoro::Task<VitalSignAlarmThresholdSettingModel> wardLoad = service.loadWard(wardId);
    QCoro::Task<VitalSignAlarmThresholdSettingModel> globalLoad = service.loadWard(0);
    std::optional<VitalSignAlarmThresholdSettingModel> wardSetting;
    std::optional<VitalSignAlarmThresholdSettingModel> globalSetting;
    std::exception_ptr failure;
    try {
        wardSetting = co_await std::move(wardLoad);
    } catch (...) {
        failure = std::current_exception();
    }
    // The second task is awaited even if the first failed. When both fail, the ward's error is the
    // one reported.
    try {
        globalSetting = co_await std::move(globalLoad);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    // `self` has to be tested first, because after an await the dialog and its members may be
    // gone.
    const auto current = [&] {
        return self && own == self->m_requestGeneration && session == self->m_service.sessionGeneration();
    };
    if (!current()) {
        co_return;
    }
    if (failure) {
        m_errorText = thresholdFailureText(failure, QStringLiteral("加载科室报警阈值失败"));
    } else {
        // The two settings are stored only when both arrived, so the follow switch has the global
        // numbers to fall back on.
        m_wardSetting = wardSetting;
        m_globalSetting = globalSetting;
        m_followGlobal = wardSetting->useGlobalThresholds;
        // The texts come before the rebuild, because the new inputs are created from m_limitTexts.
        // Their ranges come from m_wardSetting, which is already set above.
        setFields(*wardSetting);
        rebuildLimitInputs();
    }
    m_loading = false;
    sync();
}

std::array<std::optional<std::int64_t>, 4> WardAlarmThresholdDialog::typedLimits() const
{
    std::array<std::optional<std::int64_t>, 4> values;
    for (std::size_t i = 0; i < 4; ++i) {
        values[i] = wholeNumber(m_limitTexts[i]);
    }
    return values;
}

// Compares the form with the last loaded or saved setting. While both follow the global setting
// the numbers are ignored; otherwise parsed values count, so "050" equals a stored 50, and an
// empty field counts as a change.
bool WardAlarmThresholdDialog::hasChanges() const
{
    if (!m_wardSetting) {
        return false;
    }
    if (m_followGlobal != m_wardSetting->useGlobalThresholds) {
        return true;
    }
    if (m_followGlobal) {
        return false;
    }
    const auto values = typedLimits();
    for (int i = 0; i < 4; ++i) {
        if (values[static_cast<std::size_t>(i)] != limitValue(*m_wardSetting, i)) {
            return true;
        }
    }
    return false;
}

std::pair<std::int64_t, std::int64_t> WardAlarmThresholdDialog::limitRange(int index) const
{
    // Before a setting is loaded the ranges come from a default model, so the inputs can already
    // be built.
    const VitalSignAlarmThresholdSettingModel setting = m_wardSetting.value_or(VitalSignAlarmThresholdSettingModel{});
    switch (index) {
    case 0:
        // The simple edition's monitors alarm no lower than 40 bpm, whatever the server allows.
        return {Global::edition() == AppEdition::simple ? 40 : setting.minHeartRateLower, setting.maxHeartRateLower};
    case 1:
        return {setting.minHeartRateUpper, setting.maxHeartRateUpper};
    case 2:
        return {setting.minRespirationRateLower, setting.maxRespirationRateLower};
    default:
        return {setting.minRespirationRateUpper, setting.maxRespirationRateUpper};
    }
}

// Both ends are allowed: with a range of 40 to 60, 40 and 60 pass, while 39 and 61 get the range
// message.
std::optional<QString> WardAlarmThresholdDialog::validateLimit(int index, const QString& text) const
{
    const auto value = wholeNumber(text);
    if (!value) {
        return QStringLiteral("请输入整数");
    }
    const auto [lowest, highest] = limitRange(index);
    if (*value < lowest || *value > highest) {
        return QStringLiteral("范围 %1–%2").arg(lowest).arg(highest);
    }
    return std::nullopt;
}

// Switching replaces the numbers in the form: on shows the global ones, off restores the ward's
// stored ones. Limits typed before the switch are lost.
void WardAlarmThresholdDialog::setFollowGlobal(bool follow)
{
    m_followGlobal = follow;
    if (follow && m_globalSetting) {
        setFields(*m_globalSetting);
    } else if (!follow && m_wardSetting) {
        setFields(*m_wardSetting);
    }
    sync();
}

// Writes m_limitTexts as well as the inputs, because typedLimits and the read-only lines read the
// texts and not the widgets.
void WardAlarmThresholdDialog::setFields(const VitalSignAlarmThresholdSettingModel& setting)
{
    for (int i = 0; i < 4; ++i) {
        const QString text = QString::number(limitValue(setting, i));
        m_limitTexts[static_cast<std::size_t>(i)] = text;
        if (InputField* field = m_limitFields[static_cast<std::size_t>(i)]) {
            // With signals on, each of the four assignments would run the textChanged handler and
            // sync a half-filled form. The texts are set directly above, so the handler is not
            // needed.
            const QSignalBlocker block(field->lineEdit());
            field->setLoadedText(text);
        }
    }
}

// Range hints are fixed when an input is built, so new ranges need new inputs. The typed values
// survive because they live in m_limitTexts.
void WardAlarmThresholdDialog::rebuildLimitInputs()
{
    for (InputField*& field : m_limitFields) {
        if (field != nullptr) {
            m_inputsLayout->removeWidget(field);
            // Deletion waits for the event loop, which keeps the old field valid for code still
            // running in it. Hiding it at once prevents old and new inputs from showing together.
            field->hide();
            field->deleteLater();
            field = nullptr;
        }
    }
    const QPointer<WardAlarmThresholdDialog> self(this);
    for (int i = 0; i < 4; ++i) {
        const auto [lowest, highest] = limitRange(i);
        InputFieldOptions options;
        options.hintText = QStringLiteral("%1–%2").arg(lowest).arg(highest);
        options.keyboardType = KeyboardType::Number;
        options.inputFormatters = {
            std::make_shared<FilteringTextInputFormatter>(FilteringTextInputFormatter::digitsOnly())};
        // The range is looked up when the validator runs, not when it is created, so it follows
        // the current setting.
        options.validator = [self, i](const QString& text) -> std::optional<QString> {
            return self ? self->validateLimit(i, text) : std::nullopt;
        };
        auto* unit = thresholdLabel(limitUnit(i), 18);
        unit->setWordWrap(false);
        options.suffixIcon = unit;
        auto* field = buildInputField(3, limitLabel(i), options);
        field->setObjectName(QStringLiteral("wardThresholdLimit%1").arg(i));
        field->setLoadedText(m_limitTexts[static_cast<std::size_t>(i)]);
        // Connected after the initial text is set, so building an input does not trigger sync.
        connect(field->lineEdit(), &QLineEdit::textChanged, this, [this, i](const QString& text) {
            m_limitTexts[static_cast<std::size_t>(i)] = text;
            sync();
        });
        m_limitFields[static_cast<std::size_t>(i)] = field;
        m_inputsLayout->addWidget(field);
    }
}

// Derives visibility, texts and editability from the members alone, so it can be called after any
// change and in any state. It loads nothing and leaves the typed limits as they are.
void WardAlarmThresholdDialog::sync()
{
    const bool hasSetting = m_wardSetting.has_value();
    const bool editable = isEditable();
    m_loadingBar->setVisible(m_loading);
    m_error->setText(m_errorText);
    m_error->setVisible(!m_errorText.isEmpty());
    // Reloading is offered only when nothing is loaded and no load is running, that is after a
    // failure or a session change.
    m_reload->setVisible(!m_loading && !hasSetting);
    m_settingPanel->setVisible(hasSetting);
    // The row is found by its object name, so renaming it in the edit frame would leave the
    // buttons permanently visible here.
    if (auto* actions = m_frame ? m_frame->findChild<QWidget*>(QStringLiteral("editFrameActionRow")) : nullptr) {
        actions->setVisible(hasSetting && m_wardSetting->canEdit && !m_loading);
    }
    // Everything below reads the setting, and its panel is hidden without one.
    if (!hasSetting) {
        return;
    }
    m_followBox->setValue(m_followGlobal);
    m_followBox->setEnabled(editable);
    m_followNote->setText(m_followGlobal ? QStringLiteral("全局修改后自动跟随；取消勾选可单独设置。")
                                         : QStringLiteral("仅影响本科室，不随全局阈值变化。"));
    // Exactly one of the two panels shows: plain lines while following the global setting, inputs
    // otherwise. Both take their numbers from m_limitTexts.
    m_linesPanel->setVisible(m_followGlobal);
    m_inputsPanel->setVisible(!m_followGlobal);
    for (int i = 0; i < 4; ++i) {
        const auto index = static_cast<std::size_t>(i);
        m_limitLines[index]->setText(limitLabel(i) + QStringLiteral("：") + m_limitTexts[index] + QLatin1Char(' ')
                                     + limitUnit(i));
        if (InputField* field = m_limitFields[index]) {
            field->lineEdit()->setReadOnly(!editable);
        }
    }
    // The typed reason stays while the input is hidden.
    m_reason->setVisible(m_wardSetting->canEdit && hasChanges());
    m_reason->lineEdit()->setReadOnly(m_saving);
    m_savingBar->setVisible(m_saving);
    if (m_frame != nullptr) {
        // The card follows its content: shown and hidden parts change its height.
        m_frame->layout()->invalidate();
        m_frame->updateGeometry();
        if (AppModalDialog* dialog = AppModalDialog::enclosing(this)) {
            // Posted, not sent, so the modal's content is laid out after the present changes are
            // complete. Qt takes ownership of a posted event, which is why it is allocated with
            // new.
            QCoreApplication::postEvent(dialog->content(), new QEvent(QEvent::LayoutRequest));
        }
    }
}

// Checks state, changes, fields and the order of the limits before anything is sent. A save does
// not raise the generation itself, but a load or session change during it makes its answer
// obsolete.
QCoro::Task<> WardAlarmThresholdDialog::save()
{
    if (m_saving || m_loading || !m_wardSetting || !m_wardSetting->canEdit) {
        co_return;
    }
    if (!hasChanges()) {
        ToastService::warning(QStringLiteral("报警阈值未变化，无需保存"), this);
        co_return;
    }
    bool valid = true;
    if (!m_followGlobal) {
        for (InputField* field : m_limitFields) {
            // validate() stands on the left so that it runs for every field and each can show its
            // error. With the operands swapped, the first invalid field would stop the rest from
            // being checked.
            valid = !field->validate().has_value() && valid;
        }
    }
    valid = !m_reason->validate().has_value() && valid;
    if (!valid) {
        co_return;
    }
    const auto values = typedLimits();
    // The field validators are skipped while following the global setting, so this check is what
    // guarantees that the values dereferenced below exist.
    if (!values[0] || !values[1] || !values[2] || !values[3]) {
        co_return;
    }
    // Equal limits pass: 60 and 60 is accepted, a lower limit of 61 with an upper of 60 is
    // refused.
    if (*values[1] < *values[0] || *values[3] < *values[2]) {
        ToastService::warning(QStringLiteral("报警下限不能大于上限"), this);
        co_return;
    }
    const quint64 own = m_requestGeneration;
    const quint64 session = m_service.sessionGeneration();
    const QPointer<WardAlarmThresholdDialog> self(this);
    m_saving = true;
    m_errorText.clear();
    sync();

    VitalSignAlarmThresholdService& service = m_service;
    std::optional<VitalSignAlarmThresholdSettingModel> saved;
    std::exception_ptr failure;
    try {
        // All four numbers are sent even when the ward follows the global setting, together with
        // the flag that says so.
        saved = co_await service.save(
            m_ward.id, m_followGlobal, *values[0], *values[1], *values[2], *values[3], m_reason->text().trimmed());
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing may touch a member before `self` is tested. A changed generation means the form has
    // moved on to a newer state that this answer must not overwrite.
    if (!self || own != m_requestGeneration) {
        co_return;
    }
    if (session == m_service.sessionGeneration()) {
        if (saved) {
            // The server's answer, not the typed text, becomes the new baseline. hasChanges is
            // then false, so sync hides the emptied reason field.
            m_wardSetting = saved;
            m_followGlobal = saved->useGlobalThresholds;
            setFields(*saved);
            m_reason->lineEdit()->clear();
            m_saving = false;
            rebuildLimitInputs();
            sync();
            ToastService::success(QStringLiteral("科室报警阈值已保存"), this);
        } else {
            // The typed limits and the reason stay in place, so the user can try again without
            // entering them anew.
            m_errorText = thresholdFailureText(failure, QStringLiteral("保存失败"));
        }
    }
    m_saving = false;
    sync();
}

QCoro::Task<> WardAlarmThresholdDialog::openHistory()
{
    SystemSettingHistoryDialogOptions options;
    options.title = m_ward.name + QStringLiteral(" · 阈值修改历史");
    options.subtitle = QStringLiteral("查看本科室阈值及来源变更");
    options.emptyHint = QStringLiteral("暂无科室阈值修改记录");
    // Maps the field names used in the audit records to the labels shown, so the keys must match
    // the recorded names exactly.
    options.fieldLabels = {
        {QStringLiteral("HeartRateAlarmLowerLimit"), QStringLiteral("心率下限")},
        {QStringLiteral("HeartRateAlarmUpperLimit"), QStringLiteral("心率上限")},
        {QStringLiteral("RespirationRateAlarmLowerLimit"), QStringLiteral("呼吸率下限")},
        {QStringLiteral("RespirationRateAlarmUpperLimit"), QStringLiteral("呼吸率上限")},
        {QStringLiteral("UseGlobalThresholds"), QStringLiteral("使用全局默认阈值")},
    };
    // Limits the history to this ward: id 7 gives "VitalSignAlarmThresholds:Ward:7".
    const QString resourceId = QStringLiteral("VitalSignAlarmThresholds:Ward:") + QString::number(m_ward.id);
    // Captures only the string, by value, so loading a page never depends on this dialog still
    // being there.
    options.loader = [resourceId](std::int64_t pageIndex, std::int64_t pageSize) {
        AuditLogQuery query;
        query.actionKey = QStringLiteral("Setting.UpdateVitalSignAlarmThresholds");
        query.category = QStringLiteral("api");
        // Pages count from zero: page 2 with 20 entries a page skips 40.
        query.skip = pageIndex * pageSize;
        query.take = pageSize;
        query.resourceType = QStringLiteral("SystemSetting");
        query.resourceId = resourceId;
        // Only updates that succeeded are listed; refused attempts are left out.
        query.success = true;
        return AuditLogAPI::logs(std::move(query));
    };
    co_await SystemSettingHistoryDialog::open(this, std::move(options));
}

} // namespace qv
