/*
 * Gives the touch views' scroll bars a fixed, scale-aware thickness and a dark look with a white,
 * rounded handle.
 */
#include "ui/CMTreeViewScrollBarStyle.h"

#include "ui/CMScale.h"

CMTreeViewScrollBarStyle::CMTreeViewScrollBarStyle(QStyle* style)
    : QProxyStyle(style)
{
}

CMTreeViewScrollBarStyle::~CMTreeViewScrollBarStyle() = default;

int CMTreeViewScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    // Both orientations use the X scale, so a horizontal bar's height also follows the horizontal
    // scaling.
    if (metric == QStyle::PM_ScrollBarExtent) {
        return CMScale::DpToPxX(14);
    }
    return value;
}

QString CMTreeViewScrollBarStyle::ScrollBarStyleSheet()
{
    // A 7 dp radius is half the 14 dp extent, which gives round ends. The handle's 2 dp border in
    // the groove colour insets it. The zero-sized add-line and sub-line remove the arrow buttons.
    return QStringLiteral("QScrollBar{border:0px; background:#505050; margin:0px 0px 0 0px; ")
           + QStringLiteral("border-radius:%1px;}").arg(CMScale::DpToPxX(7))
           + QStringLiteral("QScrollBar::handle{border-radius:%1px; border:%2px solid #505050;min-height: %3px;"
                            "background:white;}")
                 .arg(CMScale::DpToPxX(7))
                 .arg(CMScale::DpToPxX(2))
                 .arg(CMScale::DpToPxY(50))
           + QStringLiteral("QScrollBar::add-line{border:0px; width:0px; height:0px;}")
           + QStringLiteral("QScrollBar::sub-line{border:0px; width:0px; height:0px;}")
           + QStringLiteral("QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
           + QStringLiteral("QScrollBar::handle:disabled{background:#505050;}");
}
