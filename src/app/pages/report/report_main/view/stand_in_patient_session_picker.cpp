/*
 * Loads a ward's patients with their recorded sessions, shows both as lists and closes the
 * enclosing dialog with the ticked sessions. The constructor builds the widgets and starts load()
 * as a detached coroutine, which fills m_entries only at its end. From then on row numbers are the
 * link: a patient row indexes m_entries and a session row indexes that entry's sessions, so
 * neither list may be sorted or filtered on its own. Selecting a patient refills the session list,
 * and confirm() reads the ticks back from it.
 */
#include "stand_in_patient_session_picker.h"

#include "common/apis/patient_api.h"
#include "common/apis/storage_session_api.h"
#include "common/store/user_store.h"
#include "common/style/app_theme.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/toast_service.h"
#include "pages/report/report_main/controller/patient_session_choice.h"
#include "toolkit/clock.h"
#include "toolkit/detach.h"
#include "toolkit/exception.h"
#include "toolkit/service_registry.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// Recorded sessions reach back at most to the first station installations.
const QDate kEarliestSessionDay(2020, 1, 1);
// Size of the single page that load() asks for. Each patient on it costs one more request.
constexpr int kPatientPageSize = 100;

// A name that is blank after trimming falls back to the session id, and a session without a start
// time shows the name alone. The start counts seconds since the epoch and is shown in local time,
// so a start of 0 reads 1970-01-01 08:00:00 at UTC+8.
QString sessionLine(const StorageSessionModel& session)
{
    const QString name = session.sessionName.trimmed().isEmpty() ? session.sessionId : session.sessionName;
    if (!session.startTime) {
        return name;
    }
    const QDateTime start = QDateTime::fromSecsSinceEpoch(*session.startTime);
    return name + QStringLiteral("  ") + start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class PickerCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0xE5, 0xE7, 0xEB));
        painter.setBrush(Qt::white);
        // The half-pixel inset puts the one-pixel border on pixel centres, so antialiasing does
        // not smear it over two pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// The label and the lists are created without a parent; adding them to the card's layouts makes
// them its children.
StandInPatientSessionPicker::StandInPatientSessionPicker(QWidget* parent)
    : QWidget(parent)
    , m_status(new QLabel(QStringLiteral("加载中...")))
    , m_patients(new QListWidget)
    , m_sessions(new QListWidget)
{
    setObjectName(QStringLiteral("standInPatientSessionPicker"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_patients->setObjectName(QStringLiteral("pickerPatientList"));
    m_sessions->setObjectName(QStringLiteral("pickerSessionList"));
    m_status->setObjectName(QStringLiteral("pickerStatusLabel"));
    m_status->setTextFormat(Qt::PlainText);

    auto* card = new PickerCard(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto* title = new QLabel(QStringLiteral("病人数据选择"));
    title->setFont(AppTheme::font(18, QFont::Bold));
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_patients, 2);
    lists->addWidget(m_sessions, 3);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("pickerCancelButton"));
    auto* confirmButton = new QPushButton(QStringLiteral("确认"));
    confirmButton->setObjectName(QStringLiteral("pickerConfirmButton"));
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(confirmButton);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(title);
    column->addWidget(m_status);
    column->addLayout(lists, 1);
    column->addLayout(actions);

    connect(m_patients, &QListWidget::currentRowChanged, this, &StandInPatientSessionPicker::showSessionsOf);
    connect(cancel, &QPushButton::clicked, this, [this] { AppModalDialog::closeEnclosing(this); });
    connect(confirmButton, &QPushButton::clicked, this, &StandInPatientSessionPicker::confirm);
    // Comes last because a QCoro task starts running at once, up to its first suspension: load()
    // needs the widgets and connections made above.
    detach(load());
}

QSize StandInPatientSessionPicker::sizeHint() const
{
    return {720, 480};
}

// Collects into a local list and publishes it to the members in one go, so a failure halfway
// leaves no partial list and isLoaded() stays false. Sessions are fetched patient by patient, each
// request awaited before the next; a patient without sessions is dropped.
QCoro::Task<> StandInPatientSessionPicker::load()
{
    // The picker can be destroyed while a request is pending, and the resumed coroutine would then
    // use a dangling this. After each co_await, self is checked before a member is touched.
    const QPointer<StandInPatientSessionPicker> self(this);
    const auto* users = registry().tryFind<UserStore>();
    const std::int64_t wardId = users != nullptr ? users->wardId() : 0;
    std::vector<Entry> entries;
    try {
        QCoro::Task<PagerResponseModel<PatientModel>> search = PatientAPI::list(wardId, {}, {}, 0, 0, kPatientPageSize);
        const PagerResponseModel<PatientModel> page = co_await std::move(search);
        if (!self) {
            co_return;
        }
        // Both ends are fixed before the loop, so the patients are all queried over the same span.
        const DateTime from = DateTime::fromQDateTime(QDateTime(kEarliestSessionDay, QTime(0, 0)));
        const DateTime to = clock().now().toLocal();
        for (const PatientModel& patient : page.list) {
            QCoro::Task<std::vector<StorageSessionModel>> query =
                StorageSessionAPI::getSessionsByPatient(patient.id, from, to);
            std::vector<StorageSessionModel> sessions = co_await std::move(query);
            if (!self) {
                co_return;
            }
            if (!sessions.empty()) {
                entries.push_back({patient, std::move(sessions)});
            }
        }
    } catch (const Exception&) {
        // The client has already told the user why; the list stays empty.
        if (self) {
            m_status->setText(QStringLiteral("加载失败"));
        }
        co_return;
    }
    // Nothing suspends after the last check of self, so the members can be used freely here.
    // m_entries is set before the rows are added, since showSessionsOf() looks rows up in it.
    m_entries = std::move(entries);
    m_loaded = true;
    m_status->setText(m_entries.empty() ? QStringLiteral("暂无数据") : QString());
    m_status->setVisible(m_entries.empty());
    for (const Entry& entry : m_entries) {
        m_patients->addItem(entry.patient.name + QStringLiteral("  ") + entry.patient.patientNumber);
    }
}

// Runs when the current patient changes; row is -1 when there is none, which just leaves the list
// empty. The list is rebuilt unticked each time, so ticks are lost when the user moves to another
// patient and back.
void StandInPatientSessionPicker::showSessionsOf(int row)
{
    m_sessions->clear();
    if (row < 0 || row >= static_cast<int>(m_entries.size())) {
        return;
    }
    for (const StorageSessionModel& session : m_entries[static_cast<std::size_t>(row)].sessions) {
        // Passing the list as parent appends the item, which keeps item i equal to session i.
        auto* item = new QListWidgetItem(sessionLine(session), m_sessions);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Setting a check state is what makes the list draw a checkbox for the item.
        item->setCheckState(Qt::Unchecked);
    }
}

// Takes sessions of the current patient only. With the third of four rows ticked, chosen holds
// entry.sessions[2] alone. Without a current patient or without a tick the dialog stays open and a
// warning appears.
void StandInPatientSessionPicker::confirm()
{
    const int row = m_patients->currentRow();
    std::vector<StorageSessionModel> chosen;
    if (row >= 0 && row < static_cast<int>(m_entries.size())) {
        const Entry& entry = m_entries[static_cast<std::size_t>(row)];
        for (int i = 0; i < m_sessions->count(); ++i) {
            if (m_sessions->item(i)->checkState() == Qt::Checked) {
                chosen.push_back(entry.sessions[static_cast<std::size_t>(i)]);
            }
        }
        if (!chosen.empty()) {
            AppModalDialog::closeEnclosing(this, patientSessionPickerResult(entry.patient, chosen));
            return;
        }
    }
    ToastService::warning(QStringLiteral("请先选择数据"), this);
}

} // namespace qv
