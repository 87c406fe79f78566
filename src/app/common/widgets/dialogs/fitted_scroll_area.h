#pragma once

#include <QScrollArea>

namespace qv {

// A transparent scroll view as tall as its content's wrapped height, up to what its parent grants;
// beyond that it scrolls. Dialog cards use it so they grow with their text and scroll past their
// maximum height.
class FittedScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit FittedScrollArea(QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
};

} // namespace qv
