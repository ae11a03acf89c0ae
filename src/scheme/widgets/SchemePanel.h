#pragma once

#include "SchemeControl.h"

#include <QColor>

// The panel the widgets (all but the round lamp) and the label are built on:
// background, a border band, an outer and an inner frame drawn in the
// highlight and shadow colours (an invalid colour, clNone, draws no line),
// and its own caption with horizontal and vertical alignment. Frame styles
// are drawn approximately: flat, rounded, raised, lowered, groove and bump.
// Also the labels and buttons the widgets hold as children.
//
// Color and Font.Color are what the page stores; what the panel shows may
// differ: a widget paints its state (SetLook, Grey) and its other colours
// (ShowColor, ShowFontColor) over them without touching what is stored, so
// a live value or a colour setter never rewrites the record. Setting Color
// or Font.Color shows it at once. Caption and the text shown (ShowText) are
// kept apart the same way.
class SchemePanel : public SchemeControl
{
    Q_OBJECT
    Q_PROPERTY(int Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(int AlignmentVertical READ AlignmentVertical WRITE SetAlignmentVertical)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE SetBevelWidth)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(QColor BorderHighlight READ BorderHighlight WRITE SetBorderHighlight)
    Q_PROPERTY(int BorderInner READ BorderInner WRITE SetBorderInner)
    Q_PROPERTY(int BorderOuter READ BorderOuter WRITE SetBorderOuter)
    Q_PROPERTY(QColor BorderShadow READ BorderShadow WRITE SetBorderShadow)
    Q_PROPERTY(int BorderSides READ BorderSides WRITE SetBorderSides)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(QColor Font_Color READ FontColor WRITE SetFontColor)
    Q_PROPERTY(int Font_Height READ FontHeight WRITE SetFontHeight)
    Q_PROPERTY(QString Font_Name READ FontName WRITE SetFontName)
    Q_PROPERTY(int Font_Style READ FontStyle WRITE SetFontStyle)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(int VisualStyle READ VisualStyle WRITE SetVisualStyle)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)

public:
    // Frame styles (BorderOuter, BorderInner) and the font style bits.
    enum : int { fsNone = 0, fsFlat = 1, fsGroove = 2, fsBump = 3, fsLowered = 4, fsButtonDown = 5, fsRaised = 6,
                 fsButtonUp = 7, fsStatus = 8, fsPopup = 9, fsFlatBold = 10, fsFlatRounded = 11 };
    enum : int { StyleBold = 1, StyleItalic = 2, StyleUnderline = 4, StyleStrikeOut = 8 };
    // Alignment and AlignmentVertical values.
    enum : int { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
    enum : int { avTop = 0, avCenter = 1, avBottom = 2 };

    explicit SchemePanel(QWidget *parent = nullptr);

    // A plain child label: no frame, centred text, opaque, optionally bold.
    static SchemePanel *MakeLabel(QWidget *parent, bool bold);
    // A child push button drawn plainly: raised, sunken while pressed.
    static SchemePanel *MakeButton(QWidget *parent);

    int Alignment() const { return m_alignment; }
    void SetAlignment(int v);
    int AlignmentVertical() const { return m_alignmentVertical; }
    void SetAlignmentVertical(int v);
    int BevelWidth() const { return m_bevelWidth; }
    void SetBevelWidth(int v);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor &c);
    QColor BorderHighlight() const { return m_borderHighlight; }
    void SetBorderHighlight(const QColor &c);
    int BorderInner() const { return m_borderInner; }
    void SetBorderInner(int v);
    int BorderOuter() const { return m_borderOuter; }
    void SetBorderOuter(int v);
    QColor BorderShadow() const { return m_borderShadow; }
    void SetBorderShadow(const QColor &c);
    int BorderSides() const { return m_borderSides; }
    void SetBorderSides(int v);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int v);
    QString Caption() const { return m_caption; }
    virtual void SetCaption(const QString &text);
    // The text shown: the caption, or what ShowText put over it (a
    // sensor's value) without touching the stored caption.
    QString ShownText() const { return m_shownText; }
    void ShowText(const QString &text);
    QColor Color() const { return m_color; }
    void SetColor(const QColor &c);
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &c);
    // Negative: the character height in pixels; positive: the cell height.
    int FontHeight() const { return m_fontHeight; }
    virtual void SetFontHeight(int v);
    QString FontName() const { return m_fontName; }
    virtual void SetFontName(const QString &name);
    int FontStyle() const { return m_fontStyle; }
    virtual void SetFontStyle(int bits);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool v);
    int VisualStyle() const { return m_visualStyle; }
    void SetVisualStyle(int v);
    bool WordWrap() const { return m_wordWrap; }
    virtual void SetWordWrap(bool v);

    // Whether the panel draws its own caption.
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool v);
    // What is shown, stored or not.
    QColor ShownColor() const { return m_shownColor; }
    QColor ShownFontColor() const { return m_shownFontColor; }
    // Shown only: background, font colour, or both; Grey() is clGray on
    // clBlack.
    void ShowColor(const QColor &c);
    void ShowFontColor(const QColor &c);
    void SetLook(const QColor &back, const QColor &font);
    void Grey();
    // The width of the frame and border band on each side.
    int ClientInset() const;
    // The font the caption is drawn in.
    QFont CaptionFont() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void DrawFrame(QPainter &p, QRect &r, int style) const;

    int m_alignment = taCenter;
    int m_alignmentVertical = avCenter;
    int m_bevelWidth = 1;
    QColor m_borderColor;
    QColor m_borderHighlight;
    int m_borderInner = fsNone;
    int m_borderOuter = fsRaised;
    QColor m_borderShadow;
    int m_borderSides = 0xF;
    int m_borderWidth = 0;
    QString m_caption;
    QString m_shownText;
    QColor m_color;
    QColor m_fontColor;
    QColor m_shownColor;
    QColor m_shownFontColor;
    int m_fontHeight = -11;
    QString m_fontName = QStringLiteral("Tahoma");
    int m_fontStyle = 0;
    bool m_transparent = false;
    int m_visualStyle = 1;
    bool m_wordWrap = true;
    bool m_showCaption = true;
    bool m_pushButton = false;
    bool m_down = false;
};
