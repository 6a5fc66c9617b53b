#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <Qt>

class QAbstractButton;
class QAbstractItemView;
class QColor;
class QFrame;
class QGraphicsDropShadowEffect;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QStandardItem;
class QTreeView;
class QWidget;

// Display metrics of the process: converts dp (units of a 1024 x 768 design
// screen) into device pixels and sizes, colours and styles widgets in dp.
class CMScale
{
public:
    // Metrics of one screen as CalcDPI reads them.
    struct ScreenMetrics
    {
        QRect geometry;
        double logicalDpi = 0.0;
        double logicalDpiX = 0.0;
        double logicalDpiY = 0.0;
        double physicalDpi = 0.0;
        double physicalDpiX = 0.0;
        double physicalDpiY = 0.0;
        QSizeF physicalSize;
    };

    static CMScale* GetInstance();
    virtual ~CMScale();

    // Reads the screens of the application; only the first one decides.
    // Called once, before any widget is built: widgets take their fixed
    // sizes, fonts and style sheets from it when they are built, and the
    // image records keep their thumbnails at the size it gave, while list
    // tiles, focus rings and pop-up margins ask it again each time. Measured
    // anew on a change of screen, the two would disagree, so a window that
    // moves to another screen keeps the sizes of its start.
    void CalcDPI();
    // The same calculation from the given screen metrics.
    void CalcDPI(const QList<ScreenMetrics>& screens);

    static int DpToPxX(int dp);
    static int DpToPxY(int dp);
    static double PtToFontSize(double size);
    static bool IsHighDpi();

    // Sizes and positions
    static void SetFixedSizeDp(QWidget* w, int width, int height);
    static void CopyFixedSize(QWidget* w, QWidget* from);
    static void SetFixedWidthDp(QWidget* w, int width);
    static void SetFixedHeightDp(QWidget* w, int height);
    static void CopyFixedHeight(QWidget* w, QWidget* from);
    static void SetTopDp(QWidget* w, int top);
    static void SetLeftDp(QWidget* w, int left);
    static void SetContentsMarginsDp(QWidget* w, int left, int top, int right, int bottom);
    static void CopyContentsMargins(QWidget* w, QWidget* from);
    static void MarginZero(QWidget* w);
    static void SetLayoutMarginZero(QLayout* l);
    static void SetIndentationDp(QTreeView* v, int indent);

    // Spacers
    static void ChangeSpacerSizeDp(QSpacerItem* s, int width);
    static void ChangeSpacerHeightDp(QSpacerItem* s, int height);
    static void CopySpacerHeight(QSpacerItem* s, QSpacerItem* from);
    static void CopySpacerWidth(QSpacerItem* s, QSpacerItem* from);

    // Icons
    static void SetIconSizeDp(QAbstractButton* b, int width, int height);
    static void CopyIconSize(QAbstractButton* b, QAbstractButton* from);
    static void SetViewIconSizeDp(QAbstractItemView* v, int width, int height);
    static void SetButtonIcon(QPushButton* b, const QString& file, bool flat);
    static void SetButtonIconOnOff(QPushButton* b, const QString& onFile, const QString& offFile, bool flat);
    static void SetButtonIconNormal(QPushButton* b, const QString& onFile, const QString& offFile, bool flat);
    static void SetButtonIconDisabled(QPushButton* b, const QString& onFile, const QString& offFile, bool flat);
    static void SetButtonIconActive(QPushButton* b, const QString& onFile, const QString& offFile, bool flat);
    static void SetButtonIconSelected(QPushButton* b, const QString& onFile, const QString& offFile, bool flat);

    // Fonts
    static void SetFontSize(QWidget* w, double size, bool bold);
    static void CopyFont(QWidget* w, QWidget* from);
    static void SetItemFontSize(QStandardItem* item, double size, bool bold);
    static void CopyItemFont(QStandardItem* item, QStandardItem* from);

    // Colours and effects
    static void SetBackgroundColor(QWidget* w, int r, int g, int b, int a);
    static void CopyBackgroundColor(QWidget* w, QWidget* from);
    static void SetTextColor(QWidget* w, int r, int g, int b, int a);
    static void CopyTextColor(QWidget* w, QWidget* from);
    static void SetButtonColor(QWidget* w, int r, int g, int b, int a);
    static void SetShadowEffect(QWidget* w, QGraphicsDropShadowEffect* e, const QColor& colour, double blur, int dx,
                                int dy);

    // Pictures
    static void SetScaledPixmap(QLabel* l, const QString& file, int width, int height, Qt::AspectRatioMode mode);
    static void SetScaledImage(QLabel* l, const QString& file, int width, int height, double ratio,
                               Qt::AspectRatioMode mode);

    // Style sheets
    static void SetButtonStyleMargin(QPushButton* b, int size, int iconSize, bool append);
    static void SetButtonStyleMarginWH(QPushButton* b, int width, int height, int iconWidth, int iconHeight,
                                       bool append);
    static void SetButtonStyleMarginLR(QPushButton* b, int width, int iconSize, bool append);
    static void SetToggleButtonStyle(QPushButton* b, int width, int height, int contentWidth, int contentHeight);
    static void SetToggleButtonStyleRound(QPushButton* b, int width, int height, int contentWidth,
                                          int contentHeight);
    static void SetLineEditBackgroundColor(QWidget* e, int r, int g, int b, int a);
    static void SetFrameBackgroundColor(QWidget* f, int r, int g, int b, int a);
    static void SetStyleSheetMarginSize(QFrame* f, int left, int top, int right, int bottom);
    static void SetStyleSheetBorderSize(QFrame* f, int left, int top, int right, int bottom);
    static void SetStyleSheetPaddingSize(QLabel* l, int left, int top, int right, int bottom);
    static QString GetStyleSheetButtonEffect(int border, int radius, int type);
    static void SetStyleSheetButtonEffect(QPushButton* b, int border, int radius, int type);
    static QString GetStyleSheetButtonEffectCorners(int border, int topLeft, int topRight, int bottomLeft,
                                                    int bottomRight);
    // "QWidget{border-top: 0px ;border-bottom: 0px ;}" in scaled pixels: the
    // list views' borderless top and bottom.
    static QString NoTopBottomBorderStyle();

private:
    // Replaces "[2dp]" of a template by the conversion of 2 dp.
    static QString Replace2dp(QString text);
    CMScale();
    CMScale(const CMScale&) = delete;
    CMScale& operator=(const CMScale&) = delete;

    static int Convert(int dp, double zoom, double scale, double density);
    static void ResetFixedSize(QWidget* w);
    static void AddButtonIcons(QPushButton* b, const QString& onFile, const QString& offFile, bool flat,
                               const QList<int>& modes);
    static void SetTransparentButtonStyle(QPushButton* b, const QString& text, bool append);
    static void SetToggleStyle(QPushButton* b, int width, int height, int contentWidth, int contentHeight,
                               bool round);
    static QFont ScaledFont(double size, bool bold);

    friend class TestCMScale;

    int m_DesignWidth = 0;
    int m_DesignHeight = 0;
    double m_ZoomX = 0.0;
    double m_ZoomY = 0.0;
    int m_ScreenWidth = 0;
    int m_ScreenHeight = 0;
    double m_Dpi = 0.0;
    double m_DpiX = 0.0;
    double m_DpiY = 0.0;
    double m_DensityX = 0.0;
    double m_DensityY = 0.0;
    double m_Scale = 0.0;
    double m_ScaleX = 0.0;
    double m_ScaleY = 0.0;
    double m_FontFactor = 0.0;
};
