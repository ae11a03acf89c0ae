#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>

class ReportDocument;

// The pages of a report one under the other, painted when they come into
// view: only the pages on screen are ever laid out and drawn, so a report of
// thousands of pages opens as fast as one of ten.
class ReportPageView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ReportPageView(QWidget *parent = nullptr);

    // The document shown (not owned); null shows nothing.
    void SetDocument(const ReportDocument *doc);
    // Pages were added or laid out anew.
    void PagesChanged();

    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    void ZoomIn() { SetZoom(m_zoom * 1.25); }
    void ZoomOut() { SetZoom(m_zoom / 1.25); }
    void FitToWidth();
    void FitInView();
    // Pages counted from 1, as the preview's buttons do.
    int CurrentPage() const;
    void SetCurrentPage(int page);
    int PageCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSizeF pageSize() const;  // pixels at the zoom
    double pageStep() const;  // page height plus the gap
    void updateScrollBars();
    QImage pageImage(int page);

    const ReportDocument *m_doc = nullptr;
    double m_zoom = 1.0;  // screen pixels per layout unit
    QHash<int, QImage> m_cache;
};
