/*
 * A single process-wide instance whose RegisterMedia accepts a path and ignores it.
 */
#include "core/CMMediaRegister.h"

CMMediaRegister* CMMediaRegister::GetInstance()
{
    static CMMediaRegister instance;
    return &instance;
}

CMMediaRegister::CMMediaRegister(QObject* parent)
    : QObject(parent)
{
}

void CMMediaRegister::RegisterMedia(QString path)
{
    Q_UNUSED(path);
}
