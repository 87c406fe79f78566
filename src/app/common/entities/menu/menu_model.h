#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace qv {

// One entry of a menu or a row of tabs: its label and whether it is the chosen one.
struct MenuModel
{
    QString name;
    bool isChecked = false;

    [[nodiscard]] QVariantMap toMap() const
    {
        return {{QStringLiteral("isChecked"), isChecked}, {QStringLiteral("name"), name}};
    }

    [[nodiscard]] QString toJson() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("isChecked"), isChecked);
        object.insert(QStringLiteral("name"), name);
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

} // namespace qv
