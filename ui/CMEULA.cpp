/*
 * Builds the consent page. It loads the agreement text from a resource into a label inside a
 * scroll area, and sizes and colours the parts through CMScale. It scrolls the area from the
 * label's press and move signals: a press records the finger's y and the bar's value, and each
 * move shifts the bar by the gap between the recorded y and the current one. Either button stores
 * the answer in m_Agree and closes the page.
 */
#include "ui/CMEULA.h"

#include "ui_CMEULA.h"

#include "ui/CMLabel.h"
#include "ui/CMScale.h"

#include <QDebug>
#include <QFile>
#include <QScrollBar>

namespace
{
const QString EULA_RESOURCE = QStringLiteral(":/Text/EULA_M9.txt");
// The agreement is a short text; anything larger is not it.
constexpr qint64 EULA_MAX_SIZE = 1024 * 1024;
} // namespace

CMEULA::CMEULA(QWidget* parent)
    : QWidget(parent)
    , m_Agree(false)
    , m_PressY(0)
    , m_PressValue(0)
    , ui(new Ui::CMEULA)
{
    ui->setupUi(this);

    QFile file(EULA_RESOURCE);
    if (file.open(QIODevice::ReadOnly)) {
        if (file.size() <= EULA_MAX_SIZE) {
            // A resource larger than EULA_MAX_SIZE skips setText and leaves the label with the
            // text setupUi gave it. The read is capped at the same size, so the check and the read
            // agree.
            ui->lblEULA->setText(QString::fromUtf8(file.read(EULA_MAX_SIZE)));
        }
        file.close();
    }

    CMScale::MarginZero(this);

    CMScale::SetFrameBackgroundColor(ui->lblEULA, 255, 255, 255, 255);
    CMScale::SetFontSize(ui->lblEULA, 20, false);
    CMScale::SetContentsMarginsDp(ui->lblEULA, 24, 24, 24, 24);

    CMScale::SetFixedHeightDp(ui->widgetUp, 12);
    CMScale::CopyFixedHeight(ui->widgetDown, ui->widgetUp);

    CMScale::ChangeSpacerSizeDp(ui->spacerLeft, 24);
    CMScale::ChangeSpacerSizeDp(ui->spacerRight, 24);

    CMScale::SetBackgroundColor(ui->widgetButtons, 36, 41, 47, 255);
    CMScale::CopyBackgroundColor(ui->widgetUp, ui->widgetButtons);
    CMScale::CopyBackgroundColor(ui->widgetDown, ui->widgetButtons);

    CMScale::SetFixedSizeDp(ui->btnYes, 300, 48);
    CMScale::CopyFixedSize(ui->btnNo, ui->btnYes);
    CMScale::SetFontSize(ui->btnYes, 20, false);
    CMScale::CopyFont(ui->btnNo, ui->btnYes);

    QString buttonStyle = QStringLiteral("QPushButton{  background-color:rgb( 210 , 210 , 210 );  border-radius:[4dp]px;}"
                                         "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}");
    // The radius in the style sheet is written in dp. The placeholder is swapped for the pixel
    // count from DpToPxX, so the corners scale with the screen.
    buttonStyle.replace(QLatin1String("[4dp]"), QString::number(CMScale::DpToPxX(4)));
    ui->btnYes->setStyleSheet(buttonStyle);
    ui->btnNo->setStyleSheet(buttonStyle);

    // Scrolling follows the finger on the label. These two signals carry the label-local positions
    // that OnMousePress and OnMouseMove turn into scroll-bar values.
    connect(ui->lblEULA, &CMLabel::mousePressSignal, this, &CMEULA::OnMousePress);
    connect(ui->lblEULA, &CMLabel::mouseMoveSignal, this, &CMEULA::OnMouseMove);
}

CMEULA::~CMEULA()
{
    disconnect(ui->lblEULA, &CMLabel::mousePressSignal, this, &CMEULA::OnMousePress);
    disconnect(ui->lblEULA, &CMLabel::mouseMoveSignal, this, &CMEULA::OnMouseMove);
    delete ui;
}

void CMEULA::on_btnNo_clicked()
{
    m_Agree = false;
    close();
}

void CMEULA::on_btnYes_clicked()
{
    m_Agree = true;
    close();
}

void CMEULA::OnMousePress(int iX, int iY)
{
    Q_UNUSED(iX);
    QScrollBar* bar = ui->svEULA->verticalScrollBar();
    m_PressY = iY;
    m_PressValue = bar->value();
    qDebug() << QStringLiteral("OnMousePress:%1 Pos:%2 Temp:%3").arg(iY).arg(m_PressValue).arg(iY - bar->value());
}

void CMEULA::OnMouseMove(int iX, int iY)
{
    Q_UNUSED(iX);
    QScrollBar* bar = ui->svEULA->verticalScrollBar();
    // The sum starts from the bar's current value, not m_PressValue. It works because iY is in
    // label coordinates, which move with the contents. Example: with the bar at 100, a press at y
    // 50 and a move to y 40 give 110. The label rises 10, so the finger is again at label y 50 and
    // the next move from there adds nothing. The sum is widened to long long so it cannot overflow
    // int.
    long long value = static_cast<long long>(bar->value()) + m_PressY - iY;
    // At either end the press point is reset to the finger. A drag that turns back then scrolls at
    // once, instead of first making up the distance dragged past the end.
    if (value < 0) {
        value = 0;
        m_PressY = iY;
    } else if (value > bar->maximum()) {
        value = bar->maximum();
        m_PressY = iY;
    }
    bar->setValue(static_cast<int>(value));
}
