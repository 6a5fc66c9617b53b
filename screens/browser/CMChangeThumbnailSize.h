/*
 * Declares the thumbnail-size switch. Its buttons are reached through a map keyed by display mode,
 * and both click slots go through ClickButton to the ChangeThumbnailEvent signal.
 */
#pragma once

#include "ui/CMBaseWidget.h"

#include <QMap>

class QPushButton;
namespace Ui
{
class CMChangeThumbnailSize;
}

// Two-button switch between the normal and the medium thumbnail size.
class CMChangeThumbnailSize : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMChangeThumbnailSize(QWidget* parent = nullptr);
    ~CMChangeThumbnailSize() override;

    void updateLayout() override;
    void retranslateUi() override;

    void SetDispMode(int mode);
    void ClickButton(int mode);
    int GetDispMode() const { return m_nDispMode; }
    void SetButtonsVisible(bool visible);
    // Gives nullptr for a mode that has no button.
    QPushButton* Button(int mode) const { return m_mapButtons.value(mode, nullptr); }

signals:
    void ChangeThumbnailEvent(int dispMode);

private slots:
    void on_m_btnNormal_clicked();
    void on_m_btnMedium_clicked();

private:
    Ui::CMChangeThumbnailSize* m_pUi;
    // The last mode set, also when no button matches it.
    int m_nDispMode;
    QMap<int, QPushButton*> m_mapButtons;
};
