/*
 * Keeps each thumbnail display mode paired with its button in a map, so styling, visibility and
 * the checked state all loop over that map. A button click goes through ClickButton, which logs
 * the mode, emits ChangeThumbnailEvent only when the mode differs from the stored one, and then
 * calls SetDispMode. SetDispMode checks just the matching button. m_nDispMode starts at 4, so a
 * first click on a mode equal to 4 emits nothing.
 */
#include "screens/browser/CMChangeThumbnailSize.h"

#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "screens/browser/ThumbnailWidget.h"
#include "ui/CMScale.h"
#include "ui_CMChangeThumbnailSize.h"

CMChangeThumbnailSize::CMChangeThumbnailSize(QWidget* parent)
    : CMBaseWidget(parent)
    , m_pUi(new Ui::CMChangeThumbnailSize)
    , m_nDispMode(4)
{
    m_pUi->setupUi(this);
    // Only these two modes get a button; SetDispMode with any other mode stores it but leaves
    // every button's checked state as it was.
    m_mapButtons.insert(THUMBNAIL_DISP_NORMAL, m_pUi->m_btnNormal);
    m_mapButtons.insert(THUMBNAIL_DISP_MEDIUM, m_pUi->m_btnMedium);
    updateLayout();
}

CMChangeThumbnailSize::~CMChangeThumbnailSize()
{
    delete m_pUi;
}

void CMChangeThumbnailSize::updateLayout()
{
    CMScale::MarginZero(this);
    CMScale::SetFixedSizeDp(this, 136, 48);
    // Both buttons get the same 64 by 48 dp style before each gets its own pair of on and off
    // icons.
    for (QPushButton* button : qAsConst(m_mapButtons)) {
        CMScale::SetButtonStyleMarginLR(button, 64, 48, false);
    }
    CMScale::SetButtonIconOnOff(m_pUi->m_btnNormal, IMG_THUMBNAIL_THUMBNAIL_SIZE_L_YELLOW,
                                IMG_THUMBNAIL_THUMBNAIL_SIZE_L, true);
    CMScale::SetButtonIconOnOff(m_pUi->m_btnMedium, IMG_THUMBNAIL_THUMBNAIL_SIZE_M_YELLOW,
                                IMG_THUMBNAIL_THUMBNAIL_SIZE_M, true);
    CMScale::ChangeSpacerSizeDp(m_pUi->horizontalSpacer, 8);
    SetBackgroundColor(this, QPalette::Window, QColor(30, 30, 30, 255));
    setAutoFillBackground(true);
}

void CMChangeThumbnailSize::retranslateUi()
{
}

void CMChangeThumbnailSize::ClickButton(int mode)
{
    LogInfo(QStringLiteral("[OP] mode = %1").arg(mode), Q_FUNC_INFO, LOG_INDENT);
    if (mode != m_nDispMode) {
        emit ChangeThumbnailEvent(mode);
    }
    // Runs even when no signal went out, so the checked state is set again after every click on
    // the same mode.
    SetDispMode(mode);
}

void CMChangeThumbnailSize::SetDispMode(int mode)
{
    // Unchecking all buttons first leaves exactly one checked.
    if (m_mapButtons.contains(mode)) {
        for (QPushButton* button : qAsConst(m_mapButtons)) {
            button->setChecked(false);
        }
        m_mapButtons.value(mode)->setChecked(true);
    }
    // Stored even when no button matches, so GetDispMode returns whatever mode was last asked for.
    m_nDispMode = mode;
}

void CMChangeThumbnailSize::SetButtonsVisible(bool visible)
{
    for (QPushButton* button : qAsConst(m_mapButtons)) {
        button->setVisible(visible);
    }
}

void CMChangeThumbnailSize::on_m_btnNormal_clicked()
{
    ClickButton(THUMBNAIL_DISP_NORMAL);
}

void CMChangeThumbnailSize::on_m_btnMedium_clicked()
{
    ClickButton(THUMBNAIL_DISP_MEDIUM);
}
