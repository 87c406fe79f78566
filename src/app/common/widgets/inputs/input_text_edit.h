#pragma once

#include "input_box.h"

namespace qv {

// The plain one-line text box of the developer pages: a small grey box, no formatters, no
// autocorrection.
class InputTextEdit : public QWidget
{
    Q_OBJECT

public:
    explicit InputTextEdit(QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_edit;
    }

private:
    FieldLineEdit* m_edit;
};

[[nodiscard]] InputTextEdit* inputTextEdit(QWidget* parent = nullptr);

} // namespace qv
