#pragma once

#include "setting_main_state.h"
#include "toolkit/controller.h"

#include <QStringList>

#include <functional>

namespace qv {

// The administration centre: the role's tabs, chosen once when the controller starts, and the
// resume of the shown tab, which reads the roles again each time.
class SettingMainController : public Controller
{
    Q_OBJECT

public:
    enum class Role
    {
        superAdmin,
        admin,
        staff,
    };

    // Exact names: "admin" or " Admin" is staff.
    [[nodiscard]] static Role roleOf(const QStringList& roles);

    void onInit() override;

    SettingmainState state;
    Observable<int> currentIndex{0};

    void changePage(int index);
    void onResume();

    // What resuming a tab does; the tabs' own controllers by default. Tests watch it.
    std::function<void(AdminPage)> resumePage;

    // The tab a role resumes at an index, or none.
    [[nodiscard]] static std::optional<AdminPage> resumeTarget(Role role, int index);

private:
    void resumeCurrentPage(int index);
};

} // namespace qv
