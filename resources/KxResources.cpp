#include "resources/KxResources.h"

#include <QtGlobal>

void KxInitResources()
{
    Q_INIT_RESOURCE(resources);
}
