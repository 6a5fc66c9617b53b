/*
 * The thumbnail browser screen. It lists the pictures of the unit, over the TCP link, or of the
 * local folder; each storage has an access object in its own thread. The names go into the shared
 * image list shown by the grid panel. StartGetFileList connects per listing and starts a timer,
 * and the timer calls RequestFileList. Answers are tagged with a listing count, so late ones of
 * earlier listings are dropped. Long listings enter in timer slices after a first screen at once.
 * The local folder is relisted once it settles, and deletes go through confirmation boxes, with
 * failures gathered into one note.
 */
#include "screens/browser/ThumbViewWidget.h"

#include "core/CMCommonDef.h"
#include "core/CMThreadOwner.h"
#include "core/CMDisplayText.h"
#include "core/CMLog.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "core/CMReleaseElsewhere.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageData.h"
#include "screens/browser/CMChangeThumbnailSize.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/CMThumbnailGeneralButtons.h"
#include "screens/browser/ThumbnailWidget.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"
#include "ui_ThumbViewWidget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QSet>
#include <QThread>
#include <QTimerEvent>

namespace
{
// Keys of m_mapDataAccess and m_mapThread: the unit's storage and the local one.
constexpr int KEY_UNIT = 0;
constexpr int KEY_LOCAL = 1;
constexpr int ERROR_NO_IMAGE = 8;
// Ids of the message boxes, handed back in OnMsgBoxBtnClicked to tell which question was answered.
constexpr int DIALOG_DELETE_SELECTION = 1;
constexpr int DIALOG_DELETE_CONFIRM = 2;
constexpr int DIALOG_DELETE_FAILED = 3;
// A name in the failure note: the start and the end (its extension) stay.
constexpr int MAX_NOTE_NAME_LENGTH = 30;
}

ThumbViewWidget::ThumbViewWidget(QWidget* parent, CMTcpConnectionApl* connection,
                                 QList<QSharedPointer<CMImageData> >* imageList)
    : CMBaseWidget(parent)
    , m_pUi(new Ui::ThumbViewWidget)
    , m_pImageList(imageList)
    , m_pTcpConnection(connection)
    , m_pPopupMessage(nullptr)
    , m_pMsgDialog(nullptr)
    , m_pDownloadDialog(nullptr)
    , m_nFileListTimerId(-1)
    , m_nSelectTimerId(-1)
    , m_bSelectMode(false)
    , m_nWidgetID(WIDGET_THUMBNAIL_APL)
    , m_nDeleteNo(-1)
{
    m_pUi->setupUi(this);
    LogTrace(Q_FUNC_INFO, Q_FUNC_INFO, LOG_INDENT);

    // Made without a parent, because each is handed to its own thread owner below.
    m_mapDataAccess.insert(KEY_UNIT, new CMDataAccessVemra(nullptr, m_pTcpConnection));
    m_mapDataAccess.insert(KEY_LOCAL, new CMDataAccessApl(nullptr, m_pTcpConnection));
    m_mapThread.insert(KEY_UNIT, new CMThreadOwner(QStringLiteral("browser unit storage")));
    m_mapThread.insert(KEY_LOCAL, new CMThreadOwner(QStringLiteral("browser local storage")));

    m_pUi->m_btnSelect->setCheckable(true);
    m_pUi->m_lblScreenTitle->setStyleSheet(QStringLiteral("background-color: Transparent;"));
    m_pUi->m_lblScreenTitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_pUi->m_line_1->hide();
    m_pUi->m_line_2->hide();

    ThumbnailWidget* panel = m_pUi->m_pthumbnailWidget;
    panel->SetImageList(m_pImageList);

    // Anchored to the grid panel. The offset is -(0 + 14)/2 dp across and -(48 + 48)/2 dp down,
    // that is -7 dp and -48 dp before scaling.
    m_pPopupMessage = new CMPopupMessage(WIDGET_THUMBNAIL_APL, panel, Qt::WindowFlags());
    m_pPopupMessage->SetBaseWidget(panel);
    m_pPopupMessage->SetOffset(-((CMScale::DpToPxX(0) + CMScale::DpToPxX(14)) / 2),
                               -((CMScale::DpToPxY(48) + CMScale::DpToPxY(48)) / 2));

    updateLayout();
    panel->retranslateUi();

    CMThumbnailGeneralButtons* buttons = m_pUi->m_pCMThumbnailGeneralButtons;
    m_Connections << connect(panel, &ThumbnailWidget::SelectThumbnailEvent, this, &ThumbViewWidget::OnSelectThumbnail)
                  << connect(panel, &ThumbnailWidget::GetThumbImageEvent, this,
                             qOverload<QStringList>(&ThumbViewWidget::OnGetThumbImage))
                  << connect(panel, &ThumbnailWidget::StopGetThumbImageEvent, this,
                             &ThumbViewWidget::OnStopGetThumbImage)
                  << connect(panel, &ThumbnailWidget::ItemSelectionChangedEvent, this,
                             &ThumbViewWidget::OnItemSelectionChanged)
                  << connect(panel, &ThumbnailWidget::ThumbnailsReleasedEvent, this,
                             &ThumbViewWidget::OnThumbnailsReleased)
                  << connect(panel, &ThumbnailWidget::ThumbFileDeletedEvent, this,
                             [this](const QString& key, bool ok) {
                                 // Every failed removal goes into the gathered note, whoever asked
                                 // for it.
                                 if (!ok) {
                                     AddDeleteFailure(key);
                                 }
                                 // Only keys put into m_SingleImageDeletes by a confirmed
                                 // single-image delete get the completion signal, with the row
                                 // stored when it was asked. Selection deletes end here without
                                 // it.
                                 const auto asked = m_SingleImageDeletes.constFind(key);
                                 if (asked != m_SingleImageDeletes.constEnd()) {
                                     const int no = asked.value();
                                     m_SingleImageDeletes.erase(asked);
                                     emit CompleteDeleteFileEvent(ok, no, key);
                                 }
                             })
                  << connect(panel, &ThumbnailWidget::RowsRemovedEvent, this, &ThumbViewWidget::RowsRemovedEvent)
                  << connect(m_pUi->m_pCMChangeThumbnailSize, &CMChangeThumbnailSize::ChangeThumbnailEvent, this,
                             &ThumbViewWidget::OnChangeThumbNumber)
                  << connect(m_pUi->m_btnSelect, &QPushButton::clicked, this, &ThumbViewWidget::OnSelectSwitchThumb)
                  << connect(buttons, &CMThumbnailGeneralButtons::DeleteThumbEvent, this,
                             &ThumbViewWidget::OnDeleteThumb)
                  << connect(buttons, &CMThumbnailGeneralButtons::SendBluetoothEvent, this,
                             &ThumbViewWidget::OnSendBluetooth)
                  << connect(buttons, &CMThumbnailGeneralButtons::ImageDownloadEvent, this,
                             &ThumbViewWidget::OnImageDownload);

    // Only the local access reports folder changes.
    if (auto* local = qobject_cast<CMDataAccessApl*>(m_mapDataAccess.value(KEY_LOCAL))) {
        m_Connections << connect(local, &CMDataAccessApl::FolderChangedEvent, this, &ThumbViewWidget::OnFolderChanged);
    }

    for (auto it = m_mapDataAccess.cbegin(); it != m_mapDataAccess.cend(); ++it) {
        CMDataAccessBase* access = it.value();
        // Each owner gets its access object together with the call that stops it.
        m_mapThread.value(it.key())->Start(access, [access]() { access->StopDataAccess(); });
    }

    // Without a link, the unit's thumbnail answers, log-ins and disconnects are never connected.
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvThumbnailJpgRes, this,
                                 &ThumbViewWidget::OnRecvThumbnailJpgRes)
                      << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvLoginRes, this,
                                 &ThumbViewWidget::OnUnitLoggedIn)
                      << connect(m_pTcpConnection, &CMTcpConnectionApl::TCPDisconnectEvent, this, [this]() {
                             // The request waited for went with the link: the
                             // wait ends now, and the log-in asks again.
                             m_mapDataAccess.value(KEY_UNIT)->StopDataAccess();
                         });
    }

    SetBackgroundColor(this, QPalette::Window, QColor(30, 30, 30, 255));
    setAutoFillBackground(true);
}

ThumbViewWidget::~ThumbViewWidget()
{
    // Stopped before the connections go, so that no worker is still between
    // making a record and handing it over when nobody listens any more.
    for (CMDataAccessBase* access : qAsConst(m_mapDataAccess)) {
        access->StopDataAccess();
    }
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
    // Per-listing connections are cut through the access object; see DisconnectDataAccess.
    DisconnectDataAccess();

    // Each access object is stopped and deleted in its own thread; then the
    // thread ends. No worker runs code of an object that is gone.
    qDeleteAll(m_mapThread);
    m_mapThread.clear();
    m_mapDataAccess.clear();
    // Records already on their way to this screen are released.
    m_pImageList = nullptr;
    // Metacalls already posted to this object run now, while it still exists. With the list null,
    // the thumbnail and listing handlers drop or delete what they carry.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    if (m_pMsgDialog != nullptr) {
        // The box's connection is cut before it is deleted, so closing it sends no answer here.
        disconnect(m_ConnMsgDialog);
        delete m_pMsgDialog;
        m_pMsgDialog = nullptr;
    }
    delete m_pDownloadDialog;
    m_pDownloadDialog = nullptr;
    delete m_pUi;
    m_pUi = nullptr;
}

void ThumbViewWidget::updateLayout()
{
    CMScale::MarginZero(this);
    CMScale::SetFixedWidthDp(m_pUi->m_WdtHeaderSub1, 200);
    CMScale::SetFixedWidthDp(m_pUi->m_WdtHeaderSub3, 200);
    CMScale::ChangeSpacerSizeDp(m_pUi->m_spacerSelectRight, 22);
    CMScale::SetFixedHeightDp(m_pUi->m_pCMThumbnailGeneralButtons, 48);
    CMScale::ChangeSpacerSizeDp(m_pUi->m_spacerFooter, 14);
    CMScale::SetToggleButtonStyle(m_pUi->m_btnSelect, 68, 48, 68, 24);
    CMScale::SetFixedHeightDp(m_pUi->m_lblScreenTitle, 48);
    CMScale::SetFontSize(m_pUi->m_lblScreenTitle, 20.0, false);
    QPalette pal = m_pUi->m_lblScreenTitle->palette();
    pal.setColor(QPalette::WindowText, QColor(244, 244, 244));
    m_pUi->m_lblScreenTitle->setPalette(pal);
    for (QWidget* bar : {m_pUi->m_WdtFooter, m_pUi->m_WdtHeaderSub1, m_pUi->m_WdtHeaderSub2, m_pUi->m_WdtHeaderSub3,
                         m_pUi->m_WdtHeader}) {
        CMScale::SetFixedHeightDp(bar, 48);
        SetBackgroundColor(bar, QPalette::Window, QColor(30, 30, 30));
        bar->setAutoFillBackground(true);
    }
    CMScale::SetShadowEffect(m_pUi->m_WdtHeader, new QGraphicsDropShadowEffect(m_pUi->m_WdtHeader),
                             QColor(0, 0, 0, 61), 4.0, 0, 4);
    CMScale::SetShadowEffect(m_pUi->m_WdtFooter, new QGraphicsDropShadowEffect(m_pUi->m_WdtFooter),
                             QColor(0, 0, 0, 61), 4.0, 0, -4);
}

void ThumbViewWidget::retranslateUi()
{
    m_pUi->m_pthumbnailWidget->retranslateUi();
}

void ThumbViewWidget::paintEvent(QPaintEvent* event)
{
    // Paints nothing, so the base class's paintEvent is not run. The window colour comes from
    // autoFillBackground.
    Q_UNUSED(event);
}

bool ThumbViewWidget::IsThumbnailWidgetSelected() const
{
    // The status value says which grid is selected; WIDGET_THUMBNAIL_APL is the local one.
    return CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID).toInt() == WIDGET_THUMBNAIL_APL;
}

CMDataAccessBase* ThumbViewWidget::CurrentDataAccess() const
{
    // The local access for the local grid, the unit's for any other. The value is null once the
    // destructor has cleared the map.
    return m_mapDataAccess.value(IsThumbnailWidgetSelected() ? KEY_LOCAL : KEY_UNIT, nullptr);
}

int ThumbViewWidget::GetSelectStorage() const
{
    if (IsThumbnailWidgetSelected()) {
        return VIEW_STORAGE_LOCAL;
    }
    // The unit's grid reports the storage view kept in STATUS_SELECT_VIEW.
    return CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_VIEW).toInt();
}

void ThumbViewWidget::DisconnectDataAccess()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_AccessConnections)) {
        // Through the access object: a record its worker is handing over
        // right now still arrives (and is dropped or taken), not lost.
        if (m_pConnectedAccess != nullptr) {
            m_pConnectedAccess->DisconnectReceiver(connection);
        } else {
            disconnect(connection);
        }
    }
    m_AccessConnections.clear();
    // From here no access object is connected; RelistFolder sees this and waits.
    m_pConnectedAccess = nullptr;
}

void ThumbViewWidget::ConnectDataAccess(int id)
{
    DisconnectDataAccess();
    // The access object chosen by the widget id, not by the status value read in
    // CurrentDataAccess.
    CMDataAccessBase* access = m_mapDataAccess.value(id == WIDGET_THUMBNAIL_APL ? KEY_LOCAL : KEY_UNIT);
    m_pConnectedAccess = access;
    // Answers already queued when a new listing starts still arrive through
    // the old connection; the listing count they carry tells them apart.
    const quint32 listing = ++m_uListing;
    m_bListRequested = false;
    m_bFolderRelist = false;
    m_AccessConnections << connect(access, &CMDataAccessBase::GetFileListEvent, this,
                                   [this, listing](CMNameKeyList names) {
                                       // Also dropped when no request is open, for example after
                                       // ReleaseList or after this listing's answer already came.
                                       if (listing != m_uListing || !m_bListRequested) {
                                           LogTrace(QStringLiteral("File list of an earlier listing dropped (%1 names)")
                                                        .arg(names.size()),
                                                    Q_FUNC_INFO, LOG_INDENT);
                                           return;
                                       }
                                       m_bListRequested = false;
                                       // A folder relist goes to OnFolderListed, which may keep
                                       // the tiles. Any other answer rebuilds the grid.
                                       if (m_bFolderRelist) {
                                           m_bFolderRelist = false;
                                           OnFolderListed(names);
                                           return;
                                       }
                                       OnGetFileList(names);
                                   })
                        << connect(access, &CMDataAccessBase::GetThumbImageEvent, this,
                                   [this, listing](CMImageData* data) {
                                       if (listing != m_uListing) {
                                           LogTrace("Thumbnail of an earlier listing dropped", Q_FUNC_INFO,
                                                    LOG_INDENT);
                                           // The record comes by pointer and belongs to this slot,
                                           // so a dropped one is deleted here.
                                           delete data;
                                           return;
                                       }
                                       OnGetThumbImage(data);
                                   });
    if (m_pTcpConnection != nullptr) {
        // Only the connected access receives the unit's file-list answers. This connection is cut
        // together with the others of the listing.
        m_AccessConnections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvFileListRes, access,
                                       &CMDataAccessBase::OnRecvFileListRes);
    }
}

void ThumbViewWidget::StartGetFileList(int widgetID)
{
    m_nWidgetID = widgetID;
    // Stops every storage and any pending listing timer before reconnecting, so the new
    // connections start with no request open.
    StopTimer();
    ConnectDataAccess(widgetID);
    SetSelectMode(false);
    m_pPopupMessage->SetWidgetID(widgetID);
    const QString key =
        widgetID == WIDGET_THUMBNAIL_APL ? STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE : STATUS_THUMBNAIL_M9_DISPLAY_MODE;
    const int mode = CMStatusManager::GetInstance()->GetValue(key).toInt();
    m_pUi->m_pthumbnailWidget->SetWidgetID(widgetID);
    m_pUi->m_pCMChangeThumbnailSize->SetDispMode(mode);
    // Old records and held thumbnails go before the buttons are refreshed for an empty selection.
    ClearImageList();
    OnItemSelectionChanged();
    // The request waits FILE_LIST_DELAY_MSEC; timerEvent then calls RequestFileList.
    m_nFileListTimerId = startTimer(FILE_LIST_DELAY_MSEC, Qt::CoarseTimer);
    // The local grid follows its folder; the listing asked for now is fresh.
    StopFolderWatch();
    if (widgetID == WIDGET_THUMBNAIL_APL) {
        if (auto* local = qobject_cast<CMDataAccessApl*>(LocalAccess())) {
            emit local->start_WatchFolderEvent(true);
        }
    }
}

void ThumbViewWidget::StopFolderWatch()
{
    if (m_nFolderTimerId != -1) {
        killTimer(m_nFolderTimerId);
        m_nFolderTimerId = -1;
    }
    // Pending changes and any relist under way are forgotten; the listing that follows is full.
    m_bFolderDirty = false;
    m_bFolderRelist = false;
    if (auto* local = qobject_cast<CMDataAccessApl*>(LocalAccess())) {
        emit local->start_WatchFolderEvent(false);
    }
}

void ThumbViewWidget::OnFolderChanged()
{
    // Only the local grid relists. Changes while the unit's grid is shown are ignored.
    if (m_nWidgetID != WIDGET_THUMBNAIL_APL) {
        return;
    }
    m_bFolderDirty = true;
    // Changes in quick succession share one timer, so the relist comes FOLDER_SETTLE_MSEC after
    // the first of them.
    if (m_nFolderTimerId == -1) {
        m_nFolderTimerId = startTimer(FOLDER_SETTLE_MSEC, Qt::CoarseTimer);
    }
}

void ThumbViewWidget::RelistFolder()
{
    // Only for the grid itself (the single image shares the list: the grid
    // follows once it shows again), and after a listing under way.
    if (m_nWidgetID != WIDGET_THUMBNAIL_APL || !m_bFolderDirty || !isVisible()) {
        return;
    }
    // A listing that is open, or due on the timer, or connected to the other storage postpones the
    // relist by one more settle period. The dirty flag stays set.
    if (m_bListRequested || m_nFileListTimerId != -1 || m_pConnectedAccess != LocalAccess()) {
        m_nFolderTimerId = startTimer(FOLDER_SETTLE_MSEC, Qt::CoarseTimer);
        return;
    }
    // Cleared before asking, so a change during this listing sets it again and leads to one more
    // relist.
    m_bFolderDirty = false;
    m_bFolderRelist = true;
    m_bListRequested = true;
    emit LocalAccess()->start_GetFileNameListEvent();
}

void ThumbViewWidget::OnFolderListed(const CMNameKeyList& names)
{
    if (m_pImageList == nullptr) {
        return;
    }
    ThumbnailWidget* panel = m_pUi->m_pthumbnailWidget;
    if (!isVisible()) {
        // Left meanwhile: listed again when the grid shows.
        m_bFolderDirty = true;
    } else if (ListingNamesLeft() <= 0 && panel->FollowListing(names)) {
        // Only rows went (or none): the rest keep their tiles and places.
        panel->OnStartReadThumbnail();
    } else {
        // A listing still being sliced in, or one FollowListing does not take, is rebuilt from
        // scratch with the error cleared and select mode off.
        LogInfo(QStringLiteral("Image folder changed: listed anew (%1 names)").arg(names.size()), Q_FUNC_INFO,
                LOG_INDENT);
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, ERROR_NO_IMAGE);
        SetSelectMode(false);
        panel->SetWidgetID(m_nWidgetID);
        ClearImageList();
        OnGetFileList(names);
    }
    // A change noted while hidden or during this listing schedules the next relist.
    if (m_bFolderDirty && isVisible() && m_nFolderTimerId == -1) {
        m_nFolderTimerId = startTimer(FOLDER_SETTLE_MSEC, Qt::CoarseTimer);
    }
}

void ThumbViewWidget::showEvent(QShowEvent* event)
{
    CMBaseWidget::showEvent(event);
    // A change noted while hidden is relisted one settle period after the grid shows.
    if (m_bFolderDirty && m_nFolderTimerId == -1) {
        m_nFolderTimerId = startTimer(FOLDER_SETTLE_MSEC, Qt::CoarseTimer);
    }
}

void ThumbViewWidget::timerEvent(QTimerEvent* event)
{
    // Each branch checks the stored id and -1, so a timer id that was killed never matches. The
    // file-list, folder and select timers act once and kill themselves here.
    if (event->timerId() == m_nFileListTimerId && m_nFileListTimerId != -1) {
        killTimer(m_nFileListTimerId);
        m_nFileListTimerId = -1;
        RequestFileList();
    } else if (event->timerId() == m_nSliceTimerId && m_nSliceTimerId != -1) {
        // The slice timer fires at 0 ms, once per turn of the event loop, and adds SLICE_NAMES
        // names until none are left.
        if (m_pImageList == nullptr || ListingNamesLeft() <= 0) {
            StopListingSlices();
            return;
        }
        AppendListingSlice(SLICE_NAMES);
        if (ListingNamesLeft() <= 0) {
            StopListingSlices();
        }
    } else if (event->timerId() == m_nFolderTimerId && m_nFolderTimerId != -1) {
        killTimer(m_nFolderTimerId);
        m_nFolderTimerId = -1;
        RelistFolder();
    } else if (event->timerId() == m_nSelectTimerId && m_nSelectTimerId != -1) {
        killTimer(m_nSelectTimerId);
        m_nSelectTimerId = -1;
        // The select switch takes effect after SELECT_DELAY_MSEC, with the last state clicked.
        SetSelectMode(m_bSelectMode);
    }
}

void ThumbViewWidget::RequestFileList()
{
    // The no-image error is released first; an empty answer raises it again in OnGetFileList.
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, ERROR_NO_IMAGE);
    StopTimer();
    m_pUi->m_pthumbnailWidget->SetWidgetID(m_nWidgetID);
    ClearImageList();
    // The storage comes from the selected grid in the status, read at request time.
    CMDataAccessBase* access = CurrentDataAccess();
    if (access != nullptr) {
        // The access object resets itself in its own thread when the listing
        // request arrives; reset from here, it would clear the stop just set
        // while its worker still runs the old batch.
        m_bListRequested = true;
        m_bFolderRelist = false;
        emit access->start_GetFileNameListEvent();
    }
}

void ThumbViewWidget::OnUnitLoggedIn(bool bAuthentication)
{
    // A listing asked of the unit is lost with the link it went over (or was
    // never sent while logged out): ask again once logged in, while the
    // unit's grid is shown and still waits for it.
    if (!bAuthentication || m_nWidgetID != WIDGET_THUMBNAIL_VEMRA || m_nFileListTimerId != -1 || !isVisible()) {
        return;
    }
    // Not waiting for a list means the list came, so only the thumbnails are asked for again.
    if (!m_bListRequested) {
        // Tiles whose requests the link could not carry are asked again.
        if (m_pImageList != nullptr && !m_pImageList->isEmpty()) {
            LogInfo("Thumbnails asked again after the log-in", Q_FUNC_INFO, LOG_INDENT);
            m_pUi->m_pthumbnailWidget->OnStartReadThumbnail();
        }
        return;
    }
    LogInfo("File list not answered: asked again after the log-in", Q_FUNC_INFO, LOG_INDENT);
    RequestFileList();
}

void ThumbViewWidget::OnGetFileList(CMNameKeyList names)
{
    if (m_pImageList == nullptr) {
        return;
    }
    LogTrace(QStringLiteral("Start Image (%1 names)").arg(names.size()), Q_FUNC_INFO, LOG_INDENT);
    // An empty listing raises the no-image error but still goes through slicing, with no rows
    // added.
    if (names.isEmpty()) {
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, ERROR_NO_IMAGE);
    }
    StopListingSlices();
    m_lstListing = names;
    m_iListingPos = 0;
    // The first screen at once: its thumbnails are asked for before the
    // rest of the listing has rows.
    AppendListingSlice(FIRST_SLICE_NAMES);
    m_pUi->m_pthumbnailWidget->OnStartReadThumbnail();
    if (ListingNamesLeft() > 0) {
        // The rest is added a slice per turn of the event loop. For example, 10000 names minus
        // FIRST_SLICE_NAMES are left for the ticks.
        m_nSliceTimerId = startTimer(0);
    }
}

void ThumbViewWidget::AppendListingSlice(int count)
{
    ThumbnailWidget* panel = m_pUi->m_pthumbnailWidget;
    // The end is worked out in 64 bits so position plus count cannot overflow. For example,
    // position 900, count 500 and 1000 names give an end of 1000.
    const int end = int(qMin<qint64>(m_lstListing.size(), qint64(m_iListingPos) + count));
    // Each call asks for the same size, so only the first one reallocates.
    m_pImageList->reserve(m_lstListing.size());
    for (; m_iListingPos < end; ++m_iListingPos) {
        const CMNameKey& key = m_lstListing.at(m_iListingPos);
        // One allocation per record; its key is the listing's own, made in
        // 8 bits by the storage worker: the bytes are shared, not copied.
        QSharedPointer<CMImageData> record = QSharedPointer<CMImageData>::create();
        // The key is taken from the listing entry before the empty and duplicate checks below.
        record->SetKey(key);
        // A key names one file: a repeated one gets no second record (nor row).
        if (record->Key().isEmpty() || panel->RowOfKey(record->Key()) >= 0) {
            LogWarn(QStringLiteral("Name listed twice or empty, dropped: %1").arg(CMLogText::Escape(key.ToString())),
                    Q_FUNC_INFO, LOG_INDENT);
            continue;
        }
        m_pImageList->append(record);
    }
    // The slice's rows at once: the grid lays its rows out a batch per turn
    // of the event loop, so an insertion costs the slice, not the listing.
    panel->MakeBlankList();
    if (ListingNamesLeft() <= 0) {
        // A large listing's freed copies (its answer, its parse) go back to
        // the system with it.
        CMReleaseElsewhere(m_lstListing);
        // With the listing released, its position goes back to the start.
        m_iListingPos = 0;
        LogTrace("End Image", Q_FUNC_INFO, LOG_INDENT);
    }
}

void ThumbViewWidget::StopListingSlices()
{
    if (m_nSliceTimerId != -1) {
        killTimer(m_nSliceTimerId);
        m_nSliceTimerId = -1;
    }
    // Also used in the middle of a listing: names not yet appended are dropped with it.
    CMReleaseElsewhere(m_lstListing);
    m_iListingPos = 0;
}

void ThumbViewWidget::OnGetThumbImage(QStringList list)
{
    CMDataAccessBase* access = CurrentDataAccess();
    if (access != nullptr) {
        // The request is emitted on the access object of the selected grid.
        emit access->start_GetThumbImageEvent(list);
    }
}

void ThumbViewWidget::OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThb)
{
    // Routed to the storage of the grid selected in the status at the moment each answer arrives.
    CMDataAccessBase* access = CurrentDataAccess();
    if (access != nullptr) {
        access->OnRecvThumbnailJpgRes(strFilePath, bEnable, byThb);
    }
}

void ThumbViewWidget::OnGetThumbImage(CMImageData* data)
{
    LogTrace(Q_FUNC_INFO, Q_FUNC_INFO, LOG_INDENT);
    if (m_pImageList == nullptr) {
        delete data;
        return;
    }
    if (data != nullptr) {
        LogTrace(QStringLiteral("getThumbBayteArray count = %1").arg(data->GetThumbData().size()), Q_FUNC_INFO,
                 LOG_INDENT);
        ThumbnailWidget* panel = m_pUi->m_pthumbnailWidget;
        const int row = panel->RowOfKey(data->Key());
        CMImageData* target = row >= 0 ? m_pImageList->at(row).data() : nullptr;
        // An empty answer: not received, status -1, no picture and no bytes.
        const bool readBefore = !data->IsThumbReceived() && data->GetDataStatus() == -1 &&
                                data->GetThumbImage().isNull() && data->GetThumbData().isEmpty();
        if (target == nullptr) {
            // Not a file of this listing (an earlier listing's, or deleted
            // since): it gets no tile.
            LogTrace(QStringLiteral("Thumbnail of an unlisted file dropped: %1").arg(CMLogText::Escape(data->GetFileName())),
                     Q_FUNC_INFO, LOG_INDENT);
        } else if (readBefore && target->GetDataStatus() == 0 && !target->GetThumbImage().isNull()) {
            // The storage answers a request for a file it already read: its
            // picture, asked for while on its way here, came first and stays.
            LogTrace(QStringLiteral("Thumbnail kept: %1").arg(CMLogText::Escape(data->GetFileName())), Q_FUNC_INFO,
                     LOG_INDENT);
        } else {
            // Every field is copied, so a taken answer replaces the tile's data completely before
            // it is held.
            target->SetThumbReceived(true);
            target->SetThumbData(data->GetThumbData());
            target->SetThumbImage(data->GetThumbImage());
            target->SetFilePath(data->GetFilePath());
            target->SetDateTime(data->GetDateTime());
            target->SetDataStatus(data->GetDataStatus());
            panel->HoldThumbnail(target);
            // Only the row that changed: the cost follows the answer, not
            // the listing.
            panel->updateFileInfoList(QStringList{target->GetDisplayName()});
        }
        // The record is deleted here in all three cases: taken, kept or dropped. A null pointer
        // instead marks the end of a batch.
        delete data;
        return;
    }
    // The end of a batch: the rows shown.
    m_pUi->m_pthumbnailWidget->updateFileInfoList(QStringList());
}

int ThumbViewWidget::RowOfKey(const QString& key) const
{
    return m_pUi->m_pthumbnailWidget->RowOfKey(key);
}

void ThumbViewWidget::ClearImageList()
{
    StopListingSlices();
    if (m_pImageList != nullptr) {
        // Up to a whole listing of records: freed off the GUI thread.
        CMReleaseElsewhere(*m_pImageList);
    }
    // The held thumbnails are forgotten along with the records.
    m_pUi->m_pthumbnailWidget->ClearHeldThumbnails();
}

void ThumbViewWidget::OnThumbnailsReleased(QStringList keys)
{
    // Forgotten by both: whichever storage is asked next reads them again.
    for (CMDataAccessBase* access : qAsConst(m_mapDataAccess)) {
        access->ForgetNames(keys);
    }
}

void ThumbViewWidget::OnStopGetThumbImage()
{
    for (CMDataAccessBase* access : qAsConst(m_mapDataAccess)) {
        access->StopDataAccess();
    }
}

void ThumbViewWidget::StopTimer()
{
    // Both storages stop, not only the one in use.
    OnStopGetThumbImage();
    if (m_nFileListTimerId != -1) {
        killTimer(m_nFileListTimerId);
        m_nFileListTimerId = -1;
    }
}

void ThumbViewWidget::ReleaseList()
{
    StopTimer();
    StopFolderWatch();
    m_bListRequested = false;
    // Answers still on their way belong to no listing any more.
    ++m_uListing;
    ClearImageList();
    // The view's rows go after the records.
    m_pUi->m_pthumbnailWidget->ListView()->ClearItems();
}

void ThumbViewWidget::StopGetFileList()
{
    LogTrace(Q_FUNC_INFO, Q_FUNC_INFO, LOG_INDENT);
    for (CMDataAccessBase* access : qAsConst(m_mapDataAccess)) {
        // Applied to both storages.
        access->ClearCurrentName();
    }
}

void ThumbViewWidget::StopAll()
{
    StopTimer();
    StopGetFileList();
}

void ThumbViewWidget::setActivedFile(int index)
{
    // A negative index only refreshes the buttons.
    if (index >= 0) {
        m_pUi->m_pthumbnailWidget->setActivedFile(index);
    }
    OnItemSelectionChanged();
}

int ThumbViewWidget::getActivedFile() const
{
    return m_pUi->m_pthumbnailWidget->getActivedFile();
}

void ThumbViewWidget::OnStartReadThumbnail()
{
    m_pUi->m_pthumbnailWidget->OnStartReadThumbnail();
}

void ThumbViewWidget::ClearSelection()
{
    m_pUi->m_pthumbnailWidget->ListView()->ClearSelection();
    // Favourite marks may have changed on the single-image screen.
    ClearIconCache();
}

void ThumbViewWidget::ClearIconCache()
{
    m_pUi->m_pthumbnailWidget->ClearIconCache();
}

void ThumbViewWidget::ReadThumbnail(int startReadIndex)
{
    m_pUi->m_pthumbnailWidget->ReadThumbnail(startReadIndex);
}

void ThumbViewWidget::MakeBlankList()
{
    m_pUi->m_pthumbnailWidget->MakeBlankList();
}

void ThumbViewWidget::updateFileInfoList()
{
    m_pUi->m_pthumbnailWidget->updateFileInfoList();
}

void ThumbViewWidget::ClickedbtnMenu()
{
}

void ThumbViewWidget::OnConnectSetting()
{
    OnStopGetThumbImage();
    emit changedFormEvent(WIDGET_CONNECT_SETTING);
}

bool ThumbViewWidget::IsActiveFileReady() const
{
    const int row = m_pUi->m_pthumbnailWidget->getActivedFile();
    // Ready means the row exists and its thumbnail answer has arrived.
    return m_pImageList != nullptr && row >= 0 && row < m_pImageList->size() &&
           m_pImageList->at(row)->IsThumbReceived();
}

void ThumbViewWidget::OnSelectThumbnail()
{
    // In select mode a tap selects and never opens the picture.
    if (m_pUi->m_btnSelect->isChecked()) {
        return;
    }
    if (IsActiveFileReady() && !m_pImageList->isEmpty()) {
        const int row = m_pUi->m_pthumbnailWidget->getActivedFile();
        // Checked only for local storage, just before the picture would open.
        if (GetSelectStorage() == VIEW_STORAGE_LOCAL && m_pUi->m_pthumbnailWidget->IsLocalFileGone(row)) {
            // Never a picture that is gone: the grid is listed again instead.
            LogInfo(QStringLiteral("Picture gone from the image folder, not opened: %1")
                        .arg(CMLogText::Escape(m_pImageList->at(row)->GetFileName())),
                    Q_FUNC_INFO, LOG_INDENT);
            OnFolderChanged();
            return;
        }
        emit changedFormEvent(WIDGET_IMAGE);
    }
}

void ThumbViewWidget::OnSelectSwitchThumb(bool checked)
{
    LogInfo(QStringLiteral("[OP] select=%1").arg(checked ? 1 : 0), Q_FUNC_INFO, LOG_INDENT);
    // The state is stored now and applied when m_nSelectTimerId fires. A second click within
    // SELECT_DELAY_MSEC restarts the delay, and the last state wins.
    m_bSelectMode = checked;
    if (m_nSelectTimerId != -1) {
        killTimer(m_nSelectTimerId);
    }
    m_nSelectTimerId = startTimer(SELECT_DELAY_MSEC, Qt::CoarseTimer);
}

void ThumbViewWidget::SetSelectMode(bool on)
{
    m_bSelectMode = on;
    qDebug() << "SetSelectMode" << (on ? "true" : "false");
    m_pUi->m_btnSelect->setChecked(on);
    m_pUi->m_pthumbnailWidget->SetSelectable(on);
    CMThumbnailGeneralButtons* buttons = m_pUi->m_pCMThumbnailGeneralButtons;
    // All are shown or hidden, then the ones foreign to this storage are hidden. The unit's grid
    // never shows Delete or Bluetooth, the local one never Download, and neither shows the star.
    buttons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_ALL, on);
    if (m_nWidgetID != WIDGET_THUMBNAIL_APL) {
        buttons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DELETE, false);
        buttons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_BLUETOOTH, false);
    } else {
        buttons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD, false);
    }
    buttons->SetButtonVisible(CMThumbnailGeneralButtons::BUTTON_FAVORITE, false);
    OnItemSelectionChanged();
}

void ThumbViewWidget::OnItemSelectionChanged()
{
    // For example, on the local grid with select on, two tiles selected and Bluetooth off, Delete
    // is enabled while Bluetooth and Download stay greyed. The star is always greyed here.
    const bool has = m_pUi->m_btnSelect->isChecked() && m_pUi->m_pthumbnailWidget->HasSelection();
    const bool local = GetSelectStorage() == VIEW_STORAGE_LOCAL;
    const bool bt = CMStatusManager::GetInstance()->GetValue(STATUS_BLUETOOTH_ENABLE).toBool();
    CMThumbnailGeneralButtons* buttons = m_pUi->m_pCMThumbnailGeneralButtons;
    buttons->SetButtonEnabled(CMThumbnailGeneralButtons::BUTTON_DELETE, local && has);
    buttons->SetButtonEnabled(CMThumbnailGeneralButtons::BUTTON_BLUETOOTH, local && has && bt);
    buttons->SetButtonEnabled(CMThumbnailGeneralButtons::BUTTON_DOWNLOAD, !local && has);
    buttons->SetButtonEnabled(CMThumbnailGeneralButtons::BUTTON_FAVORITE, false);
}

void ThumbViewWidget::OnDeleteThumb()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // The question warns when favourites are among the selected tiles.
    const QString question = m_pUi->m_pthumbnailWidget->IsFavoriteSelected()
                                 ? QStringLiteral("Favorite images is included.\nDo you want to Delete ?")
                                 : QStringLiteral("Do you want to delete ?");
    ShowConfirmDialog(DIALOG_DELETE_SELECTION, question);
}

void ThumbViewWidget::ConfirmDelete(QWidget* parent, int no, QString fileName)
{
    Q_UNUSED(parent);
    // The row and key are kept for the answer; the parent is not used.
    m_nDeleteNo = no;
    m_strDeleteFileName = fileName;
    ShowConfirmDialog(DIALOG_DELETE_CONFIRM, QStringLiteral("Do you want to delete ?"));
}

void ThumbViewWidget::AddDeleteFailure(const QString& key)
{
    // A set, so a key that fails twice is counted once.
    m_FailedDeletes.insert(key);
    // Removals that fail together get one note.
    if (!m_bFailureNoteQueued) {
        m_bFailureNoteQueued = true;
        // Queued, so failures reported in the same turn of the event loop are gathered before the
        // note shows.
        QMetaObject::invokeMethod(this, &ThumbViewWidget::ShowDeleteFailures, Qt::QueuedConnection);
    }
}

void ThumbViewWidget::ShowDeleteFailures()
{
    m_bFailureNoteQueued = false;
    if (m_FailedDeletes.isEmpty()) {
        return;
    }
    // A question open stays: the note follows its answer.
    if (m_nQuestionID != -1 && m_nQuestionID != DIALOG_DELETE_FAILED && !m_pMsgDialog.isNull() &&
        m_pMsgDialog->isVisible()) {
        // No new queue here: OnMsgBoxBtnClicked queues the note again once the question closes.
        return;
    }
    QString message;
    if (m_FailedDeletes.size() == 1) {
        QString name = m_FailedDeletes.cbegin()->Text();
        // The leading "?" of the key is not shown.
        if (name.startsWith(QLatin1Char('?'))) {
            name.remove(0, 1);
        }
        // A longer name keeps its first 12 characters, "..." and its last 15. For example, a
        // 40-character name becomes exactly 30.
        if (name.size() > MAX_NOTE_NAME_LENGTH) {
            const int tail = MAX_NOTE_NAME_LENGTH / 2;
            name = name.left(MAX_NOTE_NAME_LENGTH - tail - 3) + QStringLiteral("...") + name.right(tail);
        }
        message = QStringLiteral("Failed to delete.\n[%1]").arg(CMDisplayText::Head(name, MAX_NOTE_NAME_LENGTH));
    } else {
        message = QStringLiteral("Failed to delete %1 images.").arg(m_FailedDeletes.size());
    }
    LogInfo(QStringLiteral("Delete failure shown for %1 images").arg(m_FailedDeletes.size()), Q_FUNC_INFO,
            LOG_INDENT);
    ShowMessageBox(DIALOG_DELETE_FAILED, message, BUTTON_TYPE_OK);
}

void ThumbViewWidget::ShowConfirmDialog(int id, const QString& message)
{
    ShowMessageBox(id, message, BUTTON_TYPE_OK | BUTTON_TYPE_CANCEL);
}

void ThumbViewWidget::ShowMessageBox(int id, const QString& message, int buttons)
{
    // Any box still open is replaced. Its connection is cut first, so it reports no answer.
    if (m_pMsgDialog != nullptr) {
        disconnect(m_ConnMsgDialog);
        delete m_pMsgDialog;
        m_pMsgDialog = nullptr;
    }
    m_pMsgDialog = new CMMessageDialog(parentWidget() != nullptr ? parentWidget() : this);
    // The id is stored before the box shows; ShowDeleteFailures and OnDisplayedImageChanged read
    // it.
    m_nQuestionID = id;
    m_ConnMsgDialog =
        connect(m_pMsgDialog, &CMMessageDialog::OnButtonClickedEvent, this, &ThumbViewWidget::OnMsgBoxBtnClicked);
    m_pMsgDialog->ShowMessage(id, message, QStringLiteral("Delete"), 80, buttons);
}

void ThumbViewWidget::OnMsgBoxBtnClicked(int ID, CMMessageDialog::EN_BUTTON_TYPE enbtn)
{
    LogInfo(QStringLiteral("[OP] ID =%1 enbtn = %2").arg(ID).arg(int(enbtn)), Q_FUNC_INFO, LOG_INDENT);
    // One answer per box: the connection and the question id are cleared at once.
    disconnect(m_ConnMsgDialog);
    m_nQuestionID = -1;
    if (ID == DIALOG_DELETE_FAILED) {
        // The note has been closed, so the failures it told are cleared.
        m_FailedDeletes.clear();
        return;
    }
    // Failures that ended while the question was open are told once it
    // has closed (the box goes only after this slot).
    if (!m_FailedDeletes.isEmpty()) {
        QMetaObject::invokeMethod(this, &ThumbViewWidget::ShowDeleteFailures, Qt::QueuedConnection);
    }
    if (enbtn != CMMessageDialog::EN_BUTTON_OK) {
        LogInfo("[OP] cancel ", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    if (ID == DIALOG_DELETE_SELECTION) {
        m_pUi->m_pthumbnailWidget->DeleteSelectedThumbFile();
        SetSelectMode(false);
        m_pUi->m_pthumbnailWidget->ResetCurrentRow();
    } else if (ID == DIALOG_DELETE_CONFIRM) {
        const QString key = m_strDeleteFileName;
        // The same key asked again while its removal runs is not deleted twice.
        if (m_SingleImageDeletes.contains(key)) {
            LogInfo(QStringLiteral("Delete already under way: %1").arg(CMLogText::Escape(key)), Q_FUNC_INFO,
                    LOG_INDENT);
            return;
        }
        // Ended at once (refused, or the file already gone) or later, when
        // the removal is done.
        m_SingleImageDeletes.insert(key, m_nDeleteNo);
        // false means the delete ended at once. remove() returning more than zero means the result
        // slot has not already taken the entry and emitted, so the completion goes out only once.
        if (!m_pUi->m_pthumbnailWidget->DeleteThumbFile(key) && m_SingleImageDeletes.remove(key) > 0) {
            emit CompleteDeleteFileEvent(false, m_nDeleteNo, key);
        }
    }
}

void ThumbViewWidget::OnDisplayedImageChanged(int no)
{
    if (m_nQuestionID != DIALOG_DELETE_CONFIRM || m_pMsgDialog.isNull()) {
        return;
    }
    // By the picture's key: rows removed meanwhile move pictures, so a
    // place may name another picture than when the question was asked.
    const bool same = m_pImageList != nullptr && no >= 0 && no < m_pImageList->size() &&
                      m_pImageList->at(no)->GetDisplayName() == m_strDeleteFileName;
    // Still the same picture, so the question stays open.
    if (same) {
        return;
    }
    // What OK deletes must be what the screen shows.
    LogInfo(QStringLiteral("Delete question withdrawn: picture %1 no longer shown").arg(m_nDeleteNo), Q_FUNC_INFO,
            LOG_INDENT);
    disconnect(m_ConnMsgDialog);
    m_nQuestionID = -1;
    // The box is hidden, not deleted. With its connection cut, its later answer is not seen.
    m_pMsgDialog->SetDialogVisible(false);
}

void ThumbViewWidget::OnImageDownload()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // The selected records, copied into a local list.
    QList<QSharedPointer<CMImageData> > files = m_pUi->m_pthumbnailWidget->getSelectedFiles();
    // The earlier dialog is deleted before the new one; the local list is passed by address to the
    // constructor.
    delete m_pDownloadDialog;
    m_pDownloadDialog = nullptr;
    QWidget* owner = parentWidget() != nullptr ? parentWidget() : this;
    m_pDownloadDialog = new CMDownloadDialog(m_pTcpConnection, &files, owner);
    m_pDownloadDialog->ShowDialog(80);
}

void ThumbViewWidget::OnSendBluetooth()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    emit changedFormEvent(WIDGET_BLUETOOTH_SEND);
}

void ThumbViewWidget::OnChangeThumbNumber(int mode)
{
    ThumbnailWidget* panel = m_pUi->m_pthumbnailWidget;
    // The first visible tile is kept at the top across the size change, so the grid does not jump.
    const QModelIndex first = panel->FindFirstVisibleIndex();
    panel->ChangeDisplayMode(mode);
    if (first.isValid()) {
        panel->ScrollToIndex(first, QAbstractItemView::PositionAtTop);
    }
}

void ThumbViewWidget::ResetList()
{
    // The local grid keeps its list; only the unit's grid is reset.
    if (m_nWidgetID == WIDGET_THUMBNAIL_APL) {
        return;
    }
    SetSelectMode(false);
    m_pUi->m_pthumbnailWidget->SetWidgetID(m_nWidgetID);
    ClearImageList();
    OnItemSelectionChanged();
    // A download still open for the old list is closed.
    if (m_pDownloadDialog != nullptr) {
        m_pDownloadDialog->CloseDialog();
    }
}
