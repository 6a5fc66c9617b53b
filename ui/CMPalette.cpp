/*
 * Builds the program's fixed light palette, installs it on the application, and measures how far
 * apart two colours are by their relative luminance.
 */
#include "ui/CMPalette.h"

#include <QApplication>

#include <cmath>

const QColor CMPalette::TEXT(33, 33, 33);
const QColor CMPalette::PANEL(244, 244, 244);
const QColor CMPalette::FOCUS(0, 120, 215);

namespace
{
double Luminance(const QColor& color)
{
    // Each channel is linearised, by a straight line at or below 0.03928 and a power curve above
    // it, and then weighted, green most: white gives 1.0 and black 0.0.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
}

QPalette CMPalette::Palette()
{
    const QColor white(255, 255, 255);
    const QColor disabled(128, 128, 128);
    QPalette palette;
    // Active and Inactive get the same colours; Disabled greys the texts and keeps fields at the
    // panel colour, so a disabled field does not look editable.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, PANEL);
        palette.setColor(group, QPalette::WindowText, off ? disabled : TEXT);
        palette.setColor(group, QPalette::Base, off ? PANEL : white);
        palette.setColor(group, QPalette::AlternateBase, QColor(236, 236, 236));
        palette.setColor(group, QPalette::Text, off ? disabled : TEXT);
        palette.setColor(group, QPalette::Button, QColor(230, 230, 230));
        palette.setColor(group, QPalette::ButtonText, off ? disabled : TEXT);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        palette.setColor(group, QPalette::ToolTipText, TEXT);
        palette.setColor(group, QPalette::PlaceholderText, QColor(110, 110, 110));
        palette.setColor(group, QPalette::Highlight, off ? QColor(160, 160, 160) : QColor(30, 100, 160));
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, QColor(0, 80, 180));
        palette.setColor(group, QPalette::LinkVisited, QColor(100, 40, 150));
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Midlight, QColor(250, 250, 250));
        palette.setColor(group, QPalette::Mid, QColor(184, 184, 184));
        palette.setColor(group, QPalette::Dark, QColor(160, 160, 160));
        palette.setColor(group, QPalette::Shadow, QColor(100, 100, 100));
    }
    return palette;
}

void CMPalette::Apply()
{
    // Replaces the desktop theme's palettes, those it gives single widget
    // classes included.
    QApplication::setPalette(Palette());
}

double CMPalette::ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The lighter colour is always on top, so the order of the arguments does not matter: black
    // and white give (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
