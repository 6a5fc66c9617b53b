#include "resources/KxResources.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtGlobal>

void KxInitResources()
{
    Q_INIT_RESOURCE(resources);
}

QIcon KxApplicationIcon()
{
    // Each top-level window carries every size in its _NET_WM_ICON property:
    // a few small ones, not the 680-pixel original.
    const QImage original(QStringLiteral(":/Img/KX-M9ViewerIcon_4x.png"));
    QIcon icon;
    if (original.isNull()) {
        return icon;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(
            original.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}
