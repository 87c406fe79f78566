#pragma once

#include <QWidget>

namespace qv {

// The first page: checks the server and the stored login.
class WelcomePage : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent = nullptr);
};

} // namespace qv
