#pragma once

#include <QColor>
#include <QPalette>

// The program's own colours. The screens paint their own backgrounds (light
// panels, dark live and browser screens) and take the text colour from the
// palette; with the desktop's palette a dark scheme would put light text on
// the light panels. Set on the application at start, before any widget.
class CMPalette
{
public:
    // Text on the light panels and fields, and the panels themselves.
    static const QColor TEXT;
    static const QColor PANEL;
    // The keyboard focus mark, seen on the light panels and on the dark
    // screens alike.
    static const QColor FOCUS;

    static QPalette Palette();
    // Sets the palette on the application.
    static void Apply();
    // WCAG contrast ratio of two opaque colours, 1 to 21.
    static double ContrastRatio(const QColor& a, const QColor& b);
};
