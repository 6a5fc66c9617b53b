/*
 * Checks the CMScale helpers that size buttons and write style sheets, covering margin-based
 * button sheets, toggle styles, colour templates, appended margin, border and padding blocks, and
 * button effect strings. init applies the design screen before every slot, so expected pixels
 * equal dp unless a slot applies 2048x1536 for scale 2. The margin helpers fix the button size,
 * set the icon size and write a sheet built from an idle block followed by the PRESSED block. A
 * final flag chooses between appending to the existing sheet and replacing it.
 */
#include "testsupport/KxTestMain.h"
#include "ui/tests/UiTestSupport.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace UiTest;

namespace
{
// This is the pressed-state block that the margin helpers place after their main block.
const QString PRESSED = QStringLiteral("QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}");
}

class TestCMScaleStyle : public QObject
{
    Q_OBJECT

private slots:
    void init() { ApplyDesignScreen(); }

    void buttonMargin()
    {
        QPushButton b;
        // The margin is (45 - 32) / 2 = 6 in integer dp. The button is fixed at 45x45 and the icon
        // at 32x32.
        CMScale::SetButtonStyleMargin(&b, 45, 32, false);
        QCOMPARE(b.minimumSize(), QSize(45, 45));
        QCOMPARE(b.maximumSize(), QSize(45, 45));
        QCOMPARE(b.iconSize(), QSize(32, 32));
        QCOMPARE(b.styleSheet(), QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                                "border-radius:2px;  margin:6px;}")
                                     + PRESSED);
    }

    void buttonMarginAppends()
    {
        QPushButton b;
        b.setStyleSheet(QStringLiteral("QPushButton{color:red;}"));
        // true keeps the earlier sheet in front of the new block, while false replaces it.
        CMScale::SetButtonStyleMargin(&b, 45, 32, true);
        QVERIFY(b.styleSheet().startsWith(QStringLiteral("QPushButton{color:red;}QPushButton{  background-color")));
        CMScale::SetButtonStyleMargin(&b, 45, 32, false);
        QVERIFY(b.styleSheet().startsWith(QStringLiteral("QPushButton{  background-color")));
    }

    void buttonMarginLeftRight()
    {
        QPushButton b;
        // For width 100, height 40 and icon 40, the horizontal margin is (100 - 40) / 2 = 30 and
        // the vertical one is 0, written in top, right, bottom, left order.
        CMScale::SetButtonStyleMarginLR(&b, 100, 40, false);
        QCOMPARE(b.minimumSize(), QSize(100, 40));
        QCOMPARE(b.maximumSize(), QSize(100, 40));
        QCOMPARE(b.iconSize(), QSize(40, 40));
        QCOMPARE(b.styleSheet(), QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                                "border-radius:2px;  margin:0px 30px 0px 30px;}")
                                     + PRESSED);
    }

    void buttonMarginWidthHeight()
    {
        ApplyScreen(2048, 1536, 96.0); // scale 2
        QPushButton b;
        // At scale 2, the 68x56 button becomes 136x112 and the 68x36 icon becomes 136x72. The
        // vertical margin (56 - 36) / 2 = 10 dp gives 20 px, and the 2 px radius doubles to 4.
        CMScale::SetButtonStyleMarginWH(&b, 68, 56, 68, 36, false);
        QCOMPARE(b.minimumSize(), QSize(136, 112));
        QCOMPARE(b.iconSize(), QSize(136, 72));
        QCOMPARE(b.styleSheet(), QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                                "border-radius:4px;  margin:20px 0px 20px 0px;}")
                                     + PRESSED);
    }

    // The margin is halved in dp, then converted: (45 - 32) / 2 = 6 dp.
    void marginHalvedBeforeConversion()
    {
        // Converting first would give (90 - 64) / 2 = 13 px, not the expected 12.
        ApplyScreen(2048, 1536, 96.0);
        QPushButton b;
        CMScale::SetButtonStyleMargin(&b, 45, 32, false);
        QVERIFY(b.styleSheet().contains(QStringLiteral("margin:12px;")));
    }

    void negativeMargin()
    {
        QPushButton b;
        // (30 - 33) / 2 truncates to -1 dp, which stays -1 px, and a negative margin is written as
        // it is.
        CMScale::SetButtonStyleMargin(&b, 30, 33, false);
        QVERIFY(b.styleSheet().contains(QStringLiteral("margin:-1px;")));
    }

    void toggle()
    {
        QPushButton b;
        b.setStyleSheet(QStringLiteral("QPushButton{color:red;}"));
        // The toggle replaces the earlier sheet and sets a 15 pt font at this screen, with a
        // vertical margin of (48 - 44) / 2 = 2 dp. Checked states draw a 2 px bottom border with
        // square bottom corners.
        CMScale::SetToggleButtonStyle(&b, 68, 48, 68, 44);
        QCOMPARE(b.minimumSize(), QSize(68, 48));
        QCOMPARE(b.font().pointSizeF(), 15.0);
        QCOMPARE(b.styleSheet(),
                 QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  color: rgb( 244 , 244 , 244 );  "
                                "margin:2px 0px 2px 0px;}"
                                "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );  "
                                "color: rgb( 244 , 244 , 244 );  "
                                "border:0px solid rgba( 0 , 0 , 0 , 0 );border-radius:2px;}"
                                "QPushButton:checked{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                "color: rgb(208, 224, 110);  border-bottom: 2px solid rgb( 208 , 224 , 110 );"
                                "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;}"
                                "QPushButton:checked:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );  "
                                "color: rgb(208, 224, 110);  border-bottom: 2px solid rgb( 208 , 224 , 110 );"
                                "border-bottom-left-radius: 0px;border-bottom-right-radius: 0px;}"));
    }

    void toggleRoundAtScaleTwo()
    {
        ApplyScreen(2048, 1536, 96.0);
        QPushButton b;
        // At scale 2, margins of (100 - 80) / 2 = 10 dp and (48 - 40) / 2 = 4 dp become 20 px and
        // 8 px. The radius and bottom border are 4 px, the font is 30 pt, and no square bracket
        // may remain in the finished sheet.
        CMScale::SetToggleButtonStyleRound(&b, 100, 48, 80, 40);
        const QString sheet = b.styleSheet();
        QVERIFY(!sheet.contains(QLatin1Char('[')));
        QVERIFY(!sheet.contains(QLatin1Char(']')));
        QVERIFY(sheet.startsWith(QStringLiteral("QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                                "color: rgb( 244 , 244 , 244 );  "
                                                "border:0px solid rgba( 0 , 0 , 0 , 0 );border-radius:4px;  "
                                                "margin:8px 20px 8px 20px;}")));
        QVERIFY(sheet.contains(QStringLiteral("QPushButton:enabled{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                              "color: rgb( 208 , 224 , 110 );  "
                                              "border-bottom: 4px solid rgb( 208 , 224 , 110 );"
                                              "border-top-left-radius:4px;border-top-right-radius:4px;"
                                              "border-bottom-left-radius:0px;border-bottom-right-radius:0px;}")));
        QVERIFY(sheet.endsWith(QStringLiteral("QPushButton:disabled{  background-color:rgba( 0 , 0 , 0 , 0 );  "
                                              "color: rgb( 74 , 74 , 74 );  "
                                              "border:0px solid rgba( 0 , 0 , 0 , 0 );border-radius:4px;}")));
        QCOMPARE(b.font().pointSizeF(), 30.0);
    }

    void colourTemplates()
    {
        QLineEdit e;
        e.setStyleSheet(QStringLiteral("QLineEdit{color:red;}"));
        // The template replaces any earlier sheet, and the same colour also goes to the palette
        // with auto-fill on.
        CMScale::SetLineEditBackgroundColor(&e, 250, 250, 250, 255);
        QCOMPARE(e.styleSheet(), QStringLiteral("QLineEdit {  background-color: rgba(250,250,250,255);}"));
        QVERIFY(e.autoFillBackground());
        QCOMPARE(e.palette().color(QPalette::Disabled, QPalette::Base), QColor(250, 250, 250));

        QFrame f;
        // Alpha 76 is kept both in the sheet and in the palette's Window colour.
        CMScale::SetFrameBackgroundColor(&f, 55, 71, 79, 76);
        QCOMPARE(f.styleSheet(), QStringLiteral("QFrame {  background-color: rgba(55,71,79,76);}"));
        QCOMPARE(f.palette().color(QPalette::Window), QColor(55, 71, 79, 76));
    }

    void appendedBlocks()
    {
        QFrame f;
        f.setStyleSheet(QStringLiteral("QFrame{color:red;}"));
        // Arguments run left, top, right, bottom. The block is appended, and the whole resulting
        // sheet is logged.
        CMScale::SetStyleSheetMarginSize(&f, 1, 2, 3, 4);
        const QString margins = QStringLiteral("QFrame{margin-left    : 1px;margin-top     : 2px;"
                                               "margin-right   : 3px;margin-bottom  : 4px;}");
        QCOMPARE(f.styleSheet(), QStringLiteral("QFrame{color:red;}") + margins);
        QCOMPARE(CountLog(QStringLiteral("DEBUG - SetStyleSheetMarginSize  QFrame{color:red;}") + margins
                          + QStringLiteral(" (static void CMScale::SetStyleSheetMarginSize(QFrame*, int, int, int, int))")),
                 1);
        // A second call adds a second block.
        CMScale::SetStyleSheetMarginSize(&f, 1, 2, 3, 4);
        QCOMPARE(f.styleSheet(), QStringLiteral("QFrame{color:red;}") + margins + margins);

        QFrame g;
        CMScale::SetStyleSheetBorderSize(&g, 5, 6, 7, 8);
        QCOMPARE(g.styleSheet(), QStringLiteral("QFrame{border-left    : 5px;border-top     : 6px;"
                                                "border-right   : 7px;border-bottom  : 8px;}"));

        QLabel l;
        // Padding takes left, top, right, bottom but writes them in top, right, bottom, left
        // order, so 5, 6, 7, 8 becomes 6px 7px 8px 5px.
        CMScale::SetStyleSheetPaddingSize(&l, 5, 6, 7, 8);
        QCOMPARE(l.styleSheet(), QStringLiteral("QLabel{padding: 6px 7px 8px 5px;}"));
    }

    void buttonEffects()
    {
        // Types 0 and 1 give full borders in grey 244 and grey 200, and type 2 gives only left and
        // right borders. Types 3 and -1 give an empty string.
        QVERIFY(CMScale::GetStyleSheetButtonEffect(2, 4, 3).isEmpty());
        QVERIFY(CMScale::GetStyleSheetButtonEffect(2, 4, -1).isEmpty());
        QCOMPARE(CMScale::GetStyleSheetButtonEffect(2, 4, 0),
                 QStringLiteral("QPushButton{border:2px solid rgba(244, 244, 244,0.0); border-radius:4px;}"
                                "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(244, 244, 244,0.3); "
                                "border-color:rgba(244, 244, 244,0.0);}"));
        QCOMPARE(CMScale::GetStyleSheetButtonEffect(3, 5, 1),
                 QStringLiteral("QPushButton{border:3px solid rgba(200, 200, 200,0.0); border-radius:5px;}"
                                "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(200, 200, 200,0.3); "
                                "border-color:rgba(200, 200, 200,0.0);}"));
        QVERIFY(CMScale::GetStyleSheetButtonEffect(3, 5, 2)
                    .startsWith(QStringLiteral("QPushButton{border-left:3px solid rgba(244, 244, 244,0.0); "
                                               "border-right:3px solid rgba(244, 244, 244,0.0); border-radius:5px;}")));

        QPushButton b;
        b.setStyleSheet(QStringLiteral("A"));
        // The setter appends the same string that the getter builds.
        CMScale::SetStyleSheetButtonEffect(&b, 2, 4, 0);
        QCOMPARE(b.styleSheet(), QStringLiteral("A") + CMScale::GetStyleSheetButtonEffect(2, 4, 0));

        // This takes a border width and then the top-left, top-right, bottom-left and bottom-right
        // radii, and it draws no bottom border.
        QCOMPARE(CMScale::GetStyleSheetButtonEffectCorners(2, 3, 4, 5, 6),
                 QStringLiteral("QPushButton{border-top:2px solid rgba(244, 244, 244,0.0); "
                                "border-left:2px solid rgba(244, 244, 244,0.0); "
                                "border-right:2px solid rgba(244, 244, 244,0.0); "
                                "border-top-left-radius:3px;border-top-right-radius:4px;"
                                "border-bottom-left-radius:5px;border-bottom-right-radius:6px;}"
                                "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(244, 244, 244,0.3); "
                                "border-top-color:rgba(244, 244, 244,0.0);border-left-color:rgba(244, 244, 244,0.0);"
                                "border-right:rgba(244, 244, 244,0.0);}"));
    }
};

KX_TEST_MAIN(TestCMScaleStyle)
#include "tst_CMScaleStyle.moc"
