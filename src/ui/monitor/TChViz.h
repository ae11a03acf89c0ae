#pragma once

#include "model/ViewInterfaces.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFrame>
#include <QString>

#include <array>

class QAction;
class QMenu;
struct MonitorLook;

// The painted face of a tile: a rectangular digital instrument face (solid
// or with a vertical three-colour gradient) carrying six texts, the markers:
//   0 the value, centred          1 the unit (90 % across, 45 % down)
//   2 the quantity, bottom left   3 the time, bottom right
//   4 the channel name            5 the device's short name, top left
// Its tool tip is the tile's hint, read when the tip is asked for.
class TMonitorFace : public QWidget
{
public:
    enum : int { MarkerCount = 6 };
    enum Marker : int { Value = 0, Unit = 1, Quantity = 2, Time = 3, Name = 4, Device = 5 };

    explicit TMonitorFace(QWidget *parent = nullptr);

    struct MarkerLook
    {
        QString Text;
        QFont Font;
        QColor Colour = Qt::black;
        bool Visible = true;
    };
    std::array<MarkerLook, MarkerCount> Markers;
    bool Gradient = true;
    QColor StartColour;
    QColor MidColour;
    QColor EndColour;
    QString Hint;

    // Where each marker goes at the face's present size: its box, the font
    // it is drawn in (the look's font, made smaller where the face is too
    // small for it, never larger) and the text drawn, which ends in "…"
    // when even the smallest font is too wide. A marker without room at
    // all has an empty box. Whatever is not drawn whole is added to the
    // face's tool tip.
    struct Placed
    {
        QRect Box;
        QFont Font;
        QString Shown;
        bool Cut = false;
    };
    using Arrangement = std::array<Placed, MarkerCount>;
    const Arrangement &Arranged() const;
    // Texts, fonts or visibility changed: arranged again before the next paint.
    void Rearrange();
    // The same, for a face that is not painted now (a tile out of sight).
    void RearrangeLater() { m_arrangedValid = false; }

    // The smallest font a marker shrinks to before its text is elided.
    static constexpr int MinPointSize = 6;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Arrangement arrange() const;
    mutable Arrangement m_arranged;
    mutable bool m_arrangedValid = false;
};

// One tile of the digital monitor: a frame with a light-grey panel holding
// the face, and the popup menu whose only item opens the settings dialog
// (administrator mode only), where the monitor's look is edited.
class TChViz : public QFrame
{
    Q_OBJECT
public:
    static constexpr int MinWidth = 50;
    static constexpr int MinHeight = 30;

    explicit TChViz(QWidget *parent = nullptr);

    // Face colours, fonts and marker visibility from a look (section Monitor
    // or a tile's own look file).
    void ApplyLook(const MonitorLook &look);

    QString MarkerText(int marker) const;
    void SetMarkerText(int marker, const QString &text);
    bool MarkerVisible(int marker) const;
    QFont MarkerFont(int marker) const;
    QColor ValueColour() const;
    void SetValueColour(const QColor &colour);
    QString Hint() const;
    void SetHint(const QString &hint);

    // A new reading: value text, its colour, the moment and its text, the
    // hint. The face is repainted when it is on screen (inView); otherwise
    // the tile is marked stale and repainted when it comes into view
    // (RefreshIfStale). Its texts are current either way.
    void ShowReading(const QString &value, const QColor &colour, const QDateTime &time, const QString &timeText,
                     const QString &hint, bool inView);
    // The moment of the last reading shown (invalid: none yet).
    QDateTime ShownTime() const { return m_shownTime; }
    bool IsStale() const { return m_stale; }
    // Repaints a stale tile; for tiles that have just come into view.
    void RefreshIfStale();

    QFrame *RzPanel1;
    TMonitorFace *ChartMonitor;
    QMenu *PopupMenuMonitor;
    QAction *NEditor;

public slots:
    // Each time the menu opens: its item is enabled exactly in administrator mode.
    void PopupMenuMonitorPopup();
    // Opens the application settings dialog through the main window.
    void NEditorClick();

private:
    void showMenu(const QPoint &pos);

    QDateTime m_shownTime;
    bool m_stale = false;
};

// A colour of the settings files: blue * 65536 + green * 256 + red. Negative
// values (system colours of the old program) give black.
QColor ColourFromSetting(int value);
