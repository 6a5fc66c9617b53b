#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QVariantMap>

class CMRebuildImage;

// Shared handle on the live frame reassembly, held by its feeders (message
// thread, datagram receiver) and the control connection. The reassembly
// detaches it when it is destroyed, so a feeder that outlives it only finds
// the handle empty. It also carries the address of the unit that the current
// log-in is with: live datagrams from anyone else are dropped.
class CMRebuildImageLink
{
public:
    explicit CMRebuildImageLink(CMRebuildImage* pRebuildImage);

    // AddData with the fragment, then the Add signal when the queue was
    // empty; with deferredWake, that signal is left to Wake (*deferredWake
    // set), for a batch. False when detached.
    bool Feed(const QVariantMap& fragment, qint64 arrivedAt = -1, bool* deferredWake = nullptr);
    // The Add signal, for fragments fed with a deferred wake.
    void Wake();
    // A new log-in: forget the frames of the previous one and accept live
    // datagrams from unitAddress only. False when detached.
    bool StartSession(const QHostAddress& unitAddress);
    QHostAddress UnitAddress() const;
    bool IsAttached() const;
    void Detach();

private:
    mutable QMutex m_Mutex;
    CMRebuildImage* m_pRebuildImage;
    QHostAddress m_UnitAddress;
};
