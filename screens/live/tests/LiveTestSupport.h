#pragma once

#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"

#include <QList>
#include <QObject>
#include <QVariant>

// Records the error codes that are raised and released through the status
// store while it lives.
class ErrorRecorder : public QObject
{
    Q_OBJECT
public:
    ErrorRecorder()
    {
        connect(CMStatusManager::GetInstance(), &CMStatusManager::ChangeStatusEvent, this,
                [this](const QString& key, const QVariant& value) {
                    if (key == STATUS_EVENT_ERROR_OCCURR_EVENT) {
                        raised << value.toInt();
                    } else if (key == STATUS_EVENT_ERROR_RELEASE_EVENT) {
                        released << value.toInt();
                    }
                });
    }
    void Clear()
    {
        raised.clear();
        released.clear();
    }
    QList<int> raised;
    QList<int> released;
};
