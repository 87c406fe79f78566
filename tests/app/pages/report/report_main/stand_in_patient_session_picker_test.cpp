#include "api_test_fixture.h"
#include "common/store/user_store.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "pages/report/report_main/controller/patient_session_choice.h"
#include "pages/report/report_main/view/stand_in_patient_session_picker.h"
#include "registered_storage.h"
#include "save_picture.h"
#include "toolkit/service_registry.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

// The stand-in picker against the fake ward, signed in to the cardiology ward.
class StandInPickerTest : public test::WardApiFixture
{
protected:
    StandInPickerTest()
    {
        // The store is registered before a picker is created, because the signed-in ward decides
        // which patients are listed.
        UserStore& store = registry().put(std::make_shared<UserStore>());
        store.profile.editQuietly(
            [](UserLoginResponseEntity& profile) { profile.wardId = test::FakeWardData::cardiologyWardId; });
    }

    ~StandInPickerTest() override
    {
        // Takes the store out of the shared registry so that the next test does not start signed
        // in.
        registry().remove<UserStore>({}, true);
    }

    test::RegisteredStorage m_storage;
};

TEST_F(StandInPickerTest, ListsTheWardsPatientsWithSessionsAndReturnsTheTickedOnes)
{
    QWidget window;
    window.resize(1000, 700);
    window.show();
    auto* picker = new StandInPatientSessionPicker;
    AppModalDialog* dialog = AppModalDialog::open(&window, picker, {.barrierDismissible = false});
    ASSERT_NE(dialog, nullptr);
    // The ward's data arrives asynchronously; the rows do not exist until the picker says it is
    // loaded.
    ASSERT_TRUE(test::waitUntil([&] { return picker->isLoaded(); }));

    auto* patients = picker->findChild<QListWidget*>(QStringLiteral("pickerPatientList"));
    auto* sessions = picker->findChild<QListWidget*>(QStringLiteral("pickerSessionList"));
    auto* confirm = picker->findChild<QPushButton*>(QStringLiteral("pickerConfirmButton"));
    ASSERT_TRUE(patients && sessions && confirm);
    QStringList names;
    for (int i = 0; i < patients->count(); ++i) {
        names << patients->item(i)->text();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("张伟  ZY2025030101"), QStringLiteral("王芳  ZY2025030102")}))
        << "only the ward's patients that have sessions";

    // Nothing ticked: the picker stays open.
    patients->setCurrentRow(0);
    // Selecting the patient's row fills the session list without a further wait.
    ASSERT_EQ(sessions->count(), 2);
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_FALSE(dialog->isClosed());

    sessions->item(1)->setCheckState(Qt::Checked);
    ASSERT_TRUE(test::savePicture(window, QStringLiteral("report_stand_in_picker.png")));
    // The result is asked for before the click, as the click closes the dialog.
    QCoro::Task<QVariant> closing = dialog->result();
    QTest::mouseClick(confirm, Qt::LeftButton);
    const std::optional<PatientSessionChoice> choice = patientSessionChoiceFrom(test::await(std::move(closing)));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->patient.name, QStringLiteral("张伟"));
    ASSERT_EQ(choice->sessions.size(), 1u);
    EXPECT_FALSE(choice->sessions.front().sessionId.isEmpty());
    // The tick lives in the list row. The returned session keeps its own flag unset, so a caller
    // must not read the choice from it.
    EXPECT_FALSE(choice->sessions.front().isChecked);
}

TEST(PatientSessionChoice, OnlyAMapWithBothKeysIsAChoice)
{
    PatientModel patient;
    patient.name = QStringLiteral("王芳");
    StorageSessionModel session;
    session.sessionId = QStringLiteral("S1");
    // Packs and unpacks in one go, so both directions have to agree on the keys and the stored
    // types.
    const auto choice = patientSessionChoiceFrom(patientSessionPickerResult(patient, {session}));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->patient, patient);
    EXPECT_EQ(choice->sessions, std::vector<StorageSessionModel>{session});
    EXPECT_FALSE(patientSessionChoiceFrom(QVariant()).has_value());
    // A map with a patient but no sessions is refused as a whole instead of giving a choice with
    // an empty list.
    EXPECT_FALSE(
        patientSessionChoiceFrom(QVariantMap{{QStringLiteral("patient"), QVariant::fromValue(patient)}}).has_value());
}

} // namespace
} // namespace qv
