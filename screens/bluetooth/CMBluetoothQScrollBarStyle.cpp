/*
 * Wraps a base style and replaces only the scroll bar extent, so the bar's width follows the
 * screen scale. Every other pixel metric passes through from the wrapped style unchanged.
 */
#include "screens/bluetooth/CMBluetoothQScrollBarStyle.h"

#include "ui/CMScale.h"

CMBluetoothQScrollBarStyle::CMBluetoothQScrollBarStyle(QStyle* style)
    : QProxyStyle(style)
{
}

CMBluetoothQScrollBarStyle::~CMBluetoothQScrollBarStyle() = default;

int CMBluetoothQScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                            const QWidget* widget) const
{
    // The base value is computed for every metric and is returned for each one except the extent.
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    if (metric == QStyle::PM_ScrollBarExtent) {
        // Scaled with the horizontal factor because the extent of a vertical bar is its width.
        return CMScale::DpToPxX(14);
    }
    return value;
}
