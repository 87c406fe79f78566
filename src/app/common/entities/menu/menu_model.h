#pragma once

#include <QString>

namespace qv {

// One entry of a menu or a row of tabs: its label and whether it is the chosen one.
struct MenuModel
{
    QString name;
    bool isChecked = false;

    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

} // namespace qv
