/*
 * Builds the action bar from its designer form and maps each button to its id for Gather. It adds
 * a label beside Delete that says why Delete is greyed for a favourite. Clicks are re-emitted as
 * signals; the star first updates its own state. SetFavoriteState, SetButtonEnabled and
 * SetButtonVisible each end with UpdateDeleteReason, so the label, tool tip and accessible
 * description follow the latest state of Delete.
 */
#include "screens/browser/CMThumbnailGeneralButtons.h"

#include "core/CMResourceDef.h"
#include "core/CMStatusManager.h"
#include "ui/CMScale.h"
#include "ui_CMThumbnailGeneralButtons.h"

#include <QLabel>

CMThumbnailGeneralButtons::CMThumbnailGeneralButtons(QWidget* parent)
    : CMBaseWidget(parent)
    , m_pUi(new Ui::CMThumbnailGeneralButtons)
{
    m_pUi->setupUi(this);
    m_mapButtons.insert(BUTTON_DELETE, m_pUi->m_btnDelete);
    m_mapButtons.insert(BUTTON_BLUETOOTH, m_pUi->m_btnBluetooth);
    m_mapButtons.insert(BUTTON_DOWNLOAD, m_pUi->m_btnDownload);
    m_mapButtons.insert(BUTTON_FAVORITE, m_pUi->m_btnMyFavorite);
    // Starts hidden; UpdateDeleteReason shows it only when Delete is shown, greyed and the picture
    // is a favourite.
    m_pDeleteReason = new QLabel(FavoriteKeptLine(), this);
    m_pDeleteReason->setObjectName(QStringLiteral("m_lblDeleteReason"));
    m_pDeleteReason->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pDeleteReason->hide();
    // Inserted right after Delete in the same row. If Delete were not in this layout, indexOf
    // would give -1 and the label would go first.
    const int at = m_pUi->horizontalLayout->indexOf(m_pUi->m_btnDelete);
    m_pUi->horizontalLayout->insertWidget(at + 1, m_pDeleteReason, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Runs after the label exists, because it styles the label too.
    updateLayout();
    SignalSlotConnect();
}

CMThumbnailGeneralButtons::~CMThumbnailGeneralButtons()
{
    // Connections are cut before the form they point into is deleted.
    SignalSlotDisconnect();
    delete m_pUi;
}

void CMThumbnailGeneralButtons::updateLayout()
{
    CMScale::MarginZero(this);
    CMScale::SetToggleButtonStyleRound(m_pUi->m_btnDelete, 70, 48, 70, 24);
    m_pUi->m_btnBluetooth->setText(QStringLiteral("Bluetooth"));
    CMScale::SetToggleButtonStyleRound(m_pUi->m_btnBluetooth, 100, 48, 100, 24);
    CMScale::SetToggleButtonStyleRound(m_pUi->m_btnDownload, 105, 48, 105, 24);
    CMScale::SetButtonStyleMarginLR(m_pUi->m_btnMyFavorite, 60, 48, false);
    CMScale::SetButtonIconOnOff(m_pUi->m_btnMyFavorite, IMG_IMAGE_FAVORITE_ON, IMG_IMAGE_FAVORITE_OFF, true);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer, 24);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer_2, 48);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer_4, 90);
    CMScale::SetFontSize(m_pDeleteReason, 14, false);
    QPalette pal = m_pDeleteReason->palette();
    pal.setColor(QPalette::WindowText, QColor(200, 200, 200));
    m_pDeleteReason->setPalette(pal);
    m_pDeleteReason->setContentsMargins(CMScale::DpToPxX(12), 0, 0, 0);
    SetBackgroundColor(this, QPalette::Window, QColor(0, 0, 0, 0));
    setAutoFillBackground(true);
}

const QString& CMThumbnailGeneralButtons::FavoriteKeptText()
{
    static const QString text =
        QStringLiteral("A favorite cannot be deleted. Tap the star to unmark it, then Delete.");
    return text;
}

const QString& CMThumbnailGeneralButtons::FavoriteKeptLine()
{
    static const QString text = QStringLiteral("Favorite: tap the star off to delete");
    return text;
}

void CMThumbnailGeneralButtons::UpdateDeleteReason()
{
    QPushButton* button = m_pUi->m_btnDelete;
    // All three conditions are needed. A hidden Delete explains nothing, and a greyed Delete
    // without the favourite mark is greyed for another reason.
    const bool kept = m_bFavorite && !button->isEnabled() && !button->isHidden();
    const QString why = kept ? FavoriteKeptText() : QString();
    // Written only when the text changes. An empty text clears the tool tip and the description.
    if (button->toolTip() != why) {
        button->setToolTip(why);
        button->setAccessibleDescription(why);
    }
    m_pDeleteReason->setVisible(kept);
}

void CMThumbnailGeneralButtons::retranslateUi()
{
}

void CMThumbnailGeneralButtons::SignalSlotConnect()
{
    m_Connections << connect(m_pUi->m_btnDelete, &QPushButton::clicked, this,
                             &CMThumbnailGeneralButtons::DeleteThumbEvent)
                  << connect(m_pUi->m_btnBluetooth, &QPushButton::clicked, this,
                             &CMThumbnailGeneralButtons::SendBluetoothEvent)
                  << connect(m_pUi->m_btnDownload, &QPushButton::clicked, this,
                             &CMThumbnailGeneralButtons::ImageDownloadEvent)
                  << connect(m_pUi->m_btnMyFavorite, &QPushButton::clicked, this,
                             &CMThumbnailGeneralButtons::OnMyFavorite);
}

void CMThumbnailGeneralButtons::SignalSlotDisconnect()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

QList<QPushButton*> CMThumbnailGeneralButtons::Gather(int id) const
{
    // BUTTON_ALL gives every mapped button in ascending id order, since QMap values are sorted by
    // key. An unknown id gives an empty list, so callers change nothing.
    if (id == BUTTON_ALL) {
        return m_mapButtons.values();
    }
    QPushButton* button = m_mapButtons.value(id, nullptr);
    return button != nullptr ? QList<QPushButton*>{button} : QList<QPushButton*>();
}

void CMThumbnailGeneralButtons::OnMyFavorite(bool checked)
{
    // The state goes first, so listeners of the signal already see Delete matching the star.
    SetFavoriteState(checked);
    emit MyFavoriteEvent(checked);
}

void CMThumbnailGeneralButtons::SetFavoriteState(bool favorite)
{
    m_pUi->m_btnMyFavorite->setChecked(favorite);
    // While the star is on, Delete is greyed.
    m_pUi->m_btnDelete->setEnabled(!favorite);
    m_bFavorite = favorite;
    UpdateDeleteReason();
}

void CMThumbnailGeneralButtons::SetButtonEnabled(int id, bool enabled)
{
    for (QPushButton* button : Gather(id)) {
        button->setEnabled(enabled);
    }
    // Whatever id was asked, Download stays greyed until the status manager is initialized. This
    // holds even after SetButtonEnabled(BUTTON_ALL, true).
    if (!CMStatusManager::GetInstance()->IsInitialized()) {
        m_pUi->m_btnDownload->setEnabled(false);
    }
    // Bluetooth is hidden again on every call, whatever was asked.
    m_pUi->m_btnBluetooth->setVisible(false);
    UpdateDeleteReason();
}

void CMThumbnailGeneralButtons::SetButtonVisible(int id, bool visible)
{
    for (QPushButton* button : Gather(id)) {
        button->setVisible(visible);
    }
    // Visibility of Delete also decides whether the reason shows.
    UpdateDeleteReason();
}
