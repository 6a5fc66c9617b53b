#include "screens/bluetooth/CMBluetoothQScrollArea.h"

#include "screens/bluetooth/CMBluetoothQScrollBarStyle.h"
#include "ui/CMScale.h"
#include "ui/CMTreeViewScrollBarStyle.h"

#include <QScrollBar>
#include <QStyleFactory>

namespace
{
QString BorderStyle()
{
    static const QString text = QStringLiteral("QWidget") + QStringLiteral("{")
                                + QStringLiteral("border-top: %1px ;").arg(CMScale::DpToPxY(0))
                                + QStringLiteral("border-bottom: %1px ;").arg(CMScale::DpToPxY(0))
                                + QStringLiteral("}");
    return text;
}
} // namespace

CMBluetoothQScrollArea::CMBluetoothQScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setStyleSheet(QStringLiteral("QScrollArea { background-color: rgb(30,30,30); }")
                  + QStringLiteral("QScrollArea{ border: 0px ;}") + BorderStyle());

    // Owned by the area; created after the scroll bar, so deleted after it.
    auto* style = new CMBluetoothQScrollBarStyle(QStyleFactory::create(QStringLiteral("fusion")));
    style->setParent(this);
    verticalScrollBar()->setStyle(style);
    verticalScrollBar()->setStyleSheet(CMTreeViewScrollBarStyle::ScrollBarStyleSheet());
}

CMBluetoothQScrollArea::~CMBluetoothQScrollArea() = default;
