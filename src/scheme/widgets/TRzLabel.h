#pragma once

#include "SchemePanel.h"

// The page's text label: a frameless panel whose caption is its text, left
// aligned by default, sizing itself to its text while AutoSize is on.
class TRzLabel : public SchemePanel
{
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(int GlowSize READ GlowSize WRITE SetGlowSize)
    Q_PROPERTY(int Layout READ Layout WRITE SetLayout)

public:
    explicit TRzLabel(QWidget *parent = nullptr);

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool v);
    // Kept and saved; a glow is not drawn.
    int GlowSize() const { return m_glowSize; }
    void SetGlowSize(int v) { m_glowSize = v; }
    // tlTop, tlCenter, tlBottom: the vertical alignment.
    int Layout() const { return AlignmentVertical(); }
    void SetLayout(int v) { SetAlignmentVertical(v); }

    void SetCaption(const QString &text) override;
    void SetFontHeight(int v) override;
    void SetFontName(const QString &name) override;
    void SetFontStyle(int bits) override;
    void SetWordWrap(bool v) override;

private:
    void AdjustSize();

    bool m_autoSize = true;
    int m_glowSize = 0;
};
