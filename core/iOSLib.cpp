/*
 * Defines an empty QObject subclass whose constructor only passes its parent on.
 */
#include "core/iOSLib.h"

iOSLib::iOSLib(QObject* parent)
    : QObject(parent)
{
}

iOSLib::~iOSLib() = default;
