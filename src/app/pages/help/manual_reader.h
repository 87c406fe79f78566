#pragma once

#include "manual_definition.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;
class QVariantAnimation;

namespace qv {

class AppButton;
class ElidedLabel;
class HelpController;

// One page of the manual: the picture fitted and centred, zoomable 1–4 on the current page and
// pannable while zoomed, with a failure view when the picture cannot be read.
class ManualPageImage : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMinDecodeWidth = 1200;
    static constexpr double kMaxDecodeWidth = 2433;
    static constexpr double kMaxScale = 4;

    ManualPageImage(QString assetPath, QString manualTitle, int pageNumber, QWidget* parent = nullptr);

    // Device pixels to decode to: round(width × ratio) within 1200 … 2433.
    [[nodiscard]] static int decodeWidth(double availableWidth, double devicePixelRatio);

    // Relative asset paths ("assets/…") are read below this folder; empty: the engine's asset folder.
    static void setAssetsRoot(const QString& root);
    [[nodiscard]] static QString resolveAsset(const QString& assetPath);

    void setCurrent(bool current);
    void resetZoom();
    // Scales about a point of the widget (the current page only), within 1 … 4.
    void zoomBy(double factor, QPointF anchor);
    void setZoomChanged(std::function<void(bool)> callback);

    [[nodiscard]] double scale() const
    {
        return m_scale;
    }

    [[nodiscard]] bool isZoomed() const
    {
        return m_zoomed;
    }

    [[nodiscard]] bool hasFailed() const
    {
        return m_failed;
    }

    [[nodiscard]] bool isLoaded() const
    {
        return !m_image.isNull();
    }

    // Decodes the picture now if it is not decoded yet and decoding is allowed.
    void ensureLoaded();
    // Drops the decoded picture; it is decoded again when the page comes near.
    void release();
    // Pages slid past during a long jump are not decoded.
    void setLoadAllowed(bool allowed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateZoomed();

    QString m_assetPath;
    QString m_title;
    int m_pageNumber;
    QImage m_image;
    bool m_failed = false;
    bool m_loadAllowed = true;
    bool m_current = false;
    double m_scale = 1;
    QPointF m_pan;
    QPointF m_dragFrom;
    bool m_dragging = false;
    bool m_zoomed = false;
    std::function<void(bool)> m_zoomChanged;
};

// The horizontal page view: one item per page, swiped or animated between pages.
class ManualPageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 220;
    // Pages this far from the shown one stay decoded; the others give their pictures back, so
    // paging through the whole manual does not hold every page in memory.
    static constexpr int kDecodedRadius = 2;

    ManualPageView(const ManualDefinition& definition, int initialPage, QWidget* parent = nullptr);

    [[nodiscard]] int currentPage() const
    {
        return m_current;
    }

    [[nodiscard]] ManualPageImage* image(int pageIndex) const;

    // Slides to the page over 220 ms (ease-out cubic); completes when it is there.
    QCoro::Task<> animateToPage(int pageIndex);
    void setSwipeLocked(bool locked);
    void resetZoom();

    [[nodiscard]] bool isSwipeLocked() const
    {
        return m_swipeLocked;
    }

signals:
    void currentPageChanged(int pageIndex);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setPosition(double position);
    void layoutItems();
    void releaseFarPages();
    void prepareNeighbours();

    std::vector<QWidget*> m_items;
    std::vector<ManualPageImage*> m_images;
    double m_position = 0; // in pages
    int m_current = 0;
    bool m_swipeLocked = false;
    bool m_dragging = false;
    double m_dragStartX = 0;
    double m_dragStartPosition = 0;
    QVariantAnimation* m_animation;
};

// The chapters with their start pages; the chapter of the current page is highlighted.
class ManualContentsList : public QWidget
{
    Q_OBJECT

public:
    ManualContentsList(const ManualDefinition& definition,
                       int currentPageIndex,
                       std::function<void(int pageIndex)> onChapterChosen,
                       QWidget* parent = nullptr);

    void setCurrentPage(int pageIndex);
    // Keeps the highlight on the page shown for as long as this list lives.
    void follow(const Observable<int>& currentPageIndex);

private:
    const ManualDefinition& m_definition;
    std::vector<QWidget*> m_rows;
    int m_current = 0;
    Subscription m_followed;
};

// The contents as a bottom sheet over the whole window, for narrow readers: it follows the
// window's size and closes on a press outside it, on Escape, or when a page is chosen.
class ContentsSheetScrim : public QWidget
{
    Q_OBJECT

public:
    explicit ContentsSheetScrim(QWidget* host);

    [[nodiscard]] QVBoxLayout* sheetLayout() const
    {
        return m_layout;
    }

    [[nodiscard]] QWidget* sheet() const
    {
        return m_sheet;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitToHost();

    QWidget* m_sheet;
    QVBoxLayout* m_layout = nullptr;
};

// The reader: toolbar, contents (panel when at least 1000 wide, else a bottom sheet) and pages.
class ManualReader : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWideReaderWidth = 1000;
    static constexpr int kLabelWindowWidth = 1180;

    explicit ManualReader(HelpController& controller, QWidget* parent = nullptr);
    ~ManualReader() override;

    [[nodiscard]] bool isWide() const
    {
        return width() >= kWideReaderWidth;
    }

    [[nodiscard]] ManualPageView* pageView() const
    {
        return m_pageView;
    }

    // Resets the zoom, then moves to the page.
    void goToPage(int pageIndex);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void openContentsSheet();

    HelpController& m_controller;
    ElidedLabel* m_title;
    QLabel* m_indicator;
    AppButton* m_contentsButton;
    AppButton* m_fitButton;
    AppButton* m_previousButton;
    AppButton* m_nextButton;
    QWidget* m_contentsPanel;
    ManualContentsList* m_contentsList;
    ManualPageView* m_pageView;
    QPointer<ContentsSheetScrim> m_contentsSheet;
    bool m_zoomed = false;
    std::vector<Subscription> m_subscriptions;
};

// The help centre page: the reader while active, an empty box otherwise.
class HelpPage : public QWidget
{
    Q_OBJECT

public:
    explicit HelpPage(const Observable<bool>& active, QWidget* parent = nullptr);
    ~HelpPage() override;

    [[nodiscard]] HelpController& controller() const
    {
        return *m_controller;
    }

    [[nodiscard]] ManualReader* reader() const
    {
        return m_reader;
    }

private:
    void sync(bool active);

    std::shared_ptr<HelpController> m_controller;
    QWidget* m_hidden;
    ManualReader* m_reader = nullptr;
    Subscription m_activeSub;
};

} // namespace qv
