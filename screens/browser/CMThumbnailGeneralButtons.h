#pragma once

#include "ui/CMBaseWidget.h"

#include <QList>
#include <QMap>

class QLabel;
class QPushButton;
namespace Ui
{
class CMThumbnailGeneralButtons;
}

// Action buttons of the browser screens: delete, Bluetooth, download and the
// favourite toggle, addressed by a small id (4: all of them). A favourite
// greys Delete; the reason is then said beside it (a touch screen has no
// hover), in its tool tip and in its accessible description.
class CMThumbnailGeneralButtons : public CMBaseWidget
{
    Q_OBJECT
public:
    enum EN_BUTTON_ID
    {
        BUTTON_DELETE = 0,
        BUTTON_BLUETOOTH = 1,
        BUTTON_DOWNLOAD = 2,
        BUTTON_FAVORITE = 3,
        BUTTON_ALL = 4,
    };

    explicit CMThumbnailGeneralButtons(QWidget* parent = nullptr);
    ~CMThumbnailGeneralButtons() override;

    void updateLayout() override;
    void retranslateUi() override;

    void SetFavoriteState(bool favorite);
    void SetButtonEnabled(int id, bool enabled);
    void SetButtonVisible(int id, bool visible);
    QPushButton* Button(int id) const { return m_mapButtons.value(id, nullptr); }
    // The line that says why Delete is greyed (shown only then).
    QLabel* DeleteReason() const { return m_pDeleteReason; }

    static const QString& FavoriteKeptText();
    static const QString& FavoriteKeptLine();

signals:
    void DeleteThumbEvent();
    void SendBluetoothEvent();
    void ImageDownloadEvent();
    void MyFavoriteEvent(bool checked);

private slots:
    void OnMyFavorite(bool checked);

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    QList<QPushButton*> Gather(int id) const;
    // Shows the reason exactly while a shown Delete is greyed for a favourite.
    void UpdateDeleteReason();

    Ui::CMThumbnailGeneralButtons* m_pUi;
    QMap<int, QPushButton*> m_mapButtons;
    QLabel* m_pDeleteReason = nullptr;
    bool m_bFavorite = false;
    QList<QMetaObject::Connection> m_Connections;
};
