/*
 * Builds the dark, borderless scroll area that holds the Bluetooth device rows, and gives its
 * vertical bar a proxy style that sets the bar's width plus the shared scroll bar style sheet. All
 * of the setup happens in the constructor.
 */
#include "screens/bluetooth/CMBluetoothQScrollArea.h"

#include "screens/bluetooth/CMBluetoothQScrollBarStyle.h"
#include "ui/CMScale.h"
#include "ui/CMTreeViewScrollBarStyle.h"

#include <QScrollBar>
#include <QStyleFactory>

CMBluetoothQScrollArea::CMBluetoothQScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    // The three sheets are joined in this order. The item widget test compares the whole joined
    // string, so changing the order or the spacing breaks that test.
    setStyleSheet(QStringLiteral("QScrollArea { background-color: rgb(30,30,30); }")
                  + QStringLiteral("QScrollArea{ border: 0px ;}") + CMScale::NoTopBottomBorderStyle());

    // Owned by the area; created after the scroll bar, so deleted after it.
    auto* style = new CMBluetoothQScrollBarStyle(QStyleFactory::create(QStringLiteral("fusion")));
    style->setParent(this);
    // setStyle does not take ownership of the style, which is why the style is parented to the
    // area just above.
    verticalScrollBar()->setStyle(style);
    // The sheet sets colours, radii and the hidden arrow lines. The width still comes from the
    // proxy style's extent metric.
    verticalScrollBar()->setStyleSheet(CMTreeViewScrollBarStyle::ScrollBarStyleSheet());
}

CMBluetoothQScrollArea::~CMBluetoothQScrollArea() = default;
