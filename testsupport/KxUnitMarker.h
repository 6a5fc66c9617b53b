#pragma once

#include "core/CMCommonDef.h"
#include "device/CMTcpConnectionApl.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"

#include <QSignalSpy>
#include <QVariantMap>

// Sends an information answer behind whatever the unit sent before: once it
// is through, everything sent earlier has been handled.
inline bool KxAnswersHandled(CMSimUnit* unit, CMTcpConnectionApl* connection)
{
    QSignalSpy info(connection, &CMTcpConnectionApl::RecvInformationRes);
    QVariantMap marker;
    marker.insert(KEY_KIND, KIND_INFORMATION_RES);
    marker.insert(KEY_REQUEST, VERSION_UNIT);
    marker.insert(KEY_INFORMATION, QStringLiteral("marker"));
    unit->SendMessage(marker);
    return info.wait(KX_AWAIT_MSEC);
}
