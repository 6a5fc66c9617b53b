/*
 * Converts design units (dp) and point sizes into device pixels from the first screen's metrics,
 * and applies those sizes to widgets, layouts, spacers, icons, fonts, pictures and style sheets.
 * CalcDPI fills the singleton's scale, density and font factor, which every DpToPxX, DpToPxY and
 * PtToFontSize call reads, so it has to run once the screens are known. Most helpers return at
 * once on a null pointer and convert their dp arguments before calling Qt. The style sheet helpers
 * fill placeholders such as [2dp], [Margin], [MarginW] and [MarginH] in fixed templates; some
 * replace a widget's sheet, others append to it.
 */
#include "ui/CMScale.h"

#include "core/CMLog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardItem>
#include <QTreeView>
#include <QWidget>

#include <climits>
#include <cmath>

namespace
{
// Truncates toward zero; NaN gives 0 and values beyond the int range clamp.
int TruncToInt(double value)
{
    // Examples: 2.9 gives 2, -2.9 gives -2, and 1e12 gives INT_MAX.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

QString Num(int value)
{
    return QString::number(value);
}

QImage ReadImage(const QString& file)
{
    QImageReader reader(file);
    // The format is taken from the data rather than the file suffix; a file that cannot be read
    // gives a null image.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

// [2dp] becomes the corner radius and [Margin] the room between the icon and the button's edge,
// both in pixels.
const QString TEMPLATE_BUTTON_MARGIN = QStringLiteral(
    "QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  border-radius:[2dp]px;  margin:[Margin]px;}"
    "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}");
const QString TEMPLATE_BUTTON_MARGIN_WH = QStringLiteral(
    "QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  border-radius:[2dp]px;  "
    "margin:[MarginH]px [MarginW]px [MarginH]px [MarginW]px;}"
    "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}");
const QString TEMPLATE_BUTTON_MARGIN_LR = QStringLiteral(
    "QPushButton{  background-color:rgba( 0 , 0 , 0 , 0 );  border-radius:[2dp]px;  margin:0px [Margin]px 0px [Margin]px;}"
    "QPushButton:pressed{  background-color:rgba( 220 , 220 , 220 , 0.6 );}");

// The bracketed tags are replaced with the texts in TOGGLE_FRAGMENTS before the margins and [2dp]
// are filled; the round template colours by enabled and disabled state, and only it uses the tag
// whose plain-toggle text is null.
const QString TEMPLATE_TOGGLE = QString::fromUtf8(
    "QPushButton{  [背景透過]  [文字白]  margin:[MarginH]px [MarginW]px [MarginH]px [MarginW]px;}"
    "QPushButton:pressed{  [背景押下]  [文字白]  [角丸]}"
    "QPushButton:checked{  [背景透過]  [文字黄]  [角上丸下角]}"
    "QPushButton:checked:pressed{  [背景押下]  [文字黄]  [角上丸下角]}");
const QString TEMPLATE_TOGGLE_ROUND = QString::fromUtf8(
    "QPushButton{  [背景透過]  [文字白]  [角丸]  margin:[MarginH]px [MarginW]px [MarginH]px [MarginW]px;}"
    "QPushButton:pressed{  [背景押下]  [文字白]  [角丸]}"
    "QPushButton:enabled{  [背景透過]  [文字黄]  [角上丸下角]}"
    "QPushButton:enabled:pressed{  [背景押下]  [文字黄]  [角上丸下角]}"
    "QPushButton:disabled{  [背景透過]  [文字灰]  [角丸]}");

// A tag and the style text that replaces it in the plain and in the round toggle template.
struct Fragment
{
    const char* tag;
    const char* toggle;
    const char* round;
};

// Tags in replacement order; a null fragment means the tag is not used.
const Fragment TOGGLE_FRAGMENTS[] = {
    {"[背景透過]", "background-color:rgba( 0 , 0 , 0 , 0 );", "background-color:rgba( 0 , 0 , 0 , 0 );"},
    {"[背景押下]", "background-color:rgba( 220 , 220 , 220 , 0.6 );",
     "background-color:rgba( 220 , 220 , 220 , 0.6 );"},
    {"[文字白]", "color: rgb( 244 , 244 , 244 );", "color: rgb( 244 , 244 , 244 );"},
    {"[文字黄]", "color: rgb(208, 224, 110);", "color: rgb( 208 , 224 , 110 );"},
    {"[文字灰]", nullptr, "color: rgb( 74 , 74 , 74 );"},
    {"[角丸]", "border:0px solid rgba( 0 , 0 , 0 , 0 );border-radius:[2dp]px;",
     "border:0px solid rgba( 0 , 0 , 0 , 0 );border-radius:[2dp]px;"},
    {"[角上丸下角]",
     "border-bottom: [2dp]px solid rgb( 208 , 224 , 110 );border-bottom-left-radius: 0px;"
     "border-bottom-right-radius: 0px;",
     "border-bottom: [2dp]px solid rgb( 208 , 224 , 110 );border-top-left-radius:[2dp]px;"
     "border-top-right-radius:[2dp]px;border-bottom-left-radius:0px;border-bottom-right-radius:0px;"},
};

// Pressed-state blocks that GetStyleSheetButtonEffect appends after the border block.
const QString EFFECT_PRESSED_244 = QStringLiteral(
    "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(244, 244, 244,0.3); "
    "border-color:rgba(244, 244, 244,0.0);}");
const QString EFFECT_PRESSED_200 = QStringLiteral(
    "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(200, 200, 200,0.3); "
    "border-color:rgba(200, 200, 200,0.0);}");
} // namespace

CMScale* CMScale::GetInstance()
{
    // Built on the first call and kept until the program ends.
    static CMScale instance;
    return &instance;
}

CMScale::CMScale()
{
    LogTrace("", "CMScale::CMScale()", LOG_INDENT);
}

CMScale::~CMScale() = default;

void CMScale::CalcDPI()
{
    QList<ScreenMetrics> list;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Null screens are skipped; the list overload gets the metrics, and it can be called with a
    // list built by hand.
    for (QScreen* screen : screens) {
        if (screen == nullptr) {
            continue;
        }
        ScreenMetrics m;
        m.geometry = screen->geometry();
        m.logicalDpi = screen->logicalDotsPerInch();
        m.logicalDpiX = screen->logicalDotsPerInchX();
        m.logicalDpiY = screen->logicalDotsPerInchY();
        m.physicalDpi = screen->physicalDotsPerInch();
        m.physicalDpiX = screen->physicalDotsPerInchX();
        m.physicalDpiY = screen->physicalDotsPerInchY();
        m.physicalSize = screen->physicalSize();
        list.append(m);
    }
    CalcDPI(list);
}

void CMScale::CalcDPI(const QList<ScreenMetrics>& screens)
{
    static const char* const signature = "void CMScale::CalcDPI()";
    LogTrace("", signature, LOG_INDENT);
    // An empty list only logs an error and leaves every value as it was.
    if (screens.isEmpty()) {
        LogError("CMScale Class  Initialize Error.", signature, LOG_INDENT);
        return;
    }

    int no = 0;
    for (const ScreenMetrics& m : screens) {
        LogTrace(QStringLiteral("ScreenNo=%1  (%2x%3)  logical DPI=%4 X=%5 Y=%6  physical DPI=%7 X=%8 Y=%9 "
                                "(%10mm x %11mm)")
                     .arg(static_cast<double>(no), 0, 'g', 6)
                     .arg(m.geometry.width())
                     .arg(m.geometry.height())
                     .arg(m.logicalDpi, 0, 'g', 6)
                     .arg(m.logicalDpiX, 0, 'g', 6)
                     .arg(m.logicalDpiY, 0, 'g', 6)
                     .arg(m.physicalDpi, 0, 'g', 6)
                     .arg(m.physicalDpiX, 0, 'g', 6)
                     .arg(m.physicalDpiY, 0, 'g', 6)
                     .arg(m.physicalSize.width(), 0, 'g', 6)
                     .arg(m.physicalSize.height(), 0, 'g', 6),
                 signature, LOG_INDENT);
        ++no;
    }

    // The design size and the zoom are reset on each call.
    m_DesignWidth = 1024;
    m_DesignHeight = 768;
    m_ZoomX = 1.0;
    m_ZoomY = 1.0;

    // Only the first screen sets the values; the others are only logged.
    const ScreenMetrics& first = screens.first();
    m_ScreenWidth = first.geometry.width();
    m_ScreenHeight = first.geometry.height();
    m_Dpi = first.physicalDpi;
    m_DpiX = m_Dpi;
    m_DpiY = m_Dpi;
    // Physical DPI drives both axes: 240 dpi gives a density of 1.5.
    m_DensityX = m_Dpi / 160.0;
    m_DensityY = m_Dpi / 160.0;

    const double ratioX = static_cast<double>(m_ScreenWidth) / static_cast<double>(m_DesignWidth);
    const double ratioY = static_cast<double>(m_ScreenHeight) / static_cast<double>(m_DesignHeight);
    // The smaller ratio keeps the design inside both axes: 1920x1080 gives 1.875 and 1.40625, so
    // 1.40625.
    const double scale = ratioX < ratioY ? ratioX : ratioY;
    m_Scale = scale;
    m_ScaleX = scale;
    m_ScaleY = scale;

    // A logical DPI of 120 gives 0.8; at 96 the factor is 1.
    m_FontFactor = 96.0 / first.logicalDpi;

    LogTrace(QStringLiteral("Use DPI is ScreenNo=%1   (%2x%3)  physical DPI=%7 X=%8 Y=%9")
                 .arg(0)
                 .arg(m_ScreenWidth)
                 .arg(m_ScreenHeight)
                 .arg(m_Dpi, 0, 'g', 6)
                 .arg(m_DpiX, 0, 'g', 6)
                 .arg(m_DpiY, 0, 'g', 6),
             signature, LOG_INDENT);
}

int CMScale::Convert(int dp, double zoom, double scale, double density)
{
    const double value = static_cast<double>(dp);
    const int fitted = TruncToInt(value * zoom * scale);
    const int dense = TruncToInt(value * density);
    // The larger of the fitted and density values wins: 10 dp with scale 1.40625 and density 1.5
    // gives 14 and 15, so 15. For negative dp the larger is the one nearer zero: -14 rather than
    // -15.
    int px = fitted > dense ? fitted : dense;
    // A non-zero dp never becomes 0 px: 1 dp with scale 0.5 and density 0.3 truncates to 0 both
    // ways and is raised to 1.
    if (px == 0 && dp != 0) {
        px = dp > 0 ? 1 : -1;
    }
    return px;
}

int CMScale::DpToPxX(int dp)
{
    const CMScale* s = GetInstance();
    return Convert(dp, s->m_ZoomX, s->m_ScaleX, s->m_DensityX);
}

int CMScale::DpToPxY(int dp)
{
    const CMScale* s = GetInstance();
    return Convert(dp, s->m_ZoomY, s->m_ScaleY, s->m_DensityY);
}

double CMScale::PtToFontSize(double size)
{
    const CMScale* s = GetInstance();
    // 20 pt with scale 1.40625 and font factor 0.8 gives 20 × 0.75 × 1.40625 × 0.8 = 16.875.
    return size * 0.75 * s->m_Scale * s->m_FontFactor;
}

bool CMScale::IsHighDpi()
{
    // Tests the physical DPI stored by CalcDPI.
    return GetInstance()->m_Dpi >= 96.0;
}

// ---------------------------------------------------------------------------
// Sizes and positions

void CMScale::ResetFixedSize(QWidget* w)
{
    // Clears the old limits so that new ones can be smaller than the former minimum; it also
    // zeroes the layout's margins and spacing. Callers check w for null.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (QLayout* layout = w->layout()) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
}

void CMScale::SetFixedSizeDp(QWidget* w, int width, int height)
{
    if (w == nullptr) {
        return;
    }
    ResetFixedSize(w);
    // Minimum and maximum are set equal, fixing the size: 100x40 dp at density 1.5 becomes 150x60
    // px.
    const QSize size(DpToPxX(width), DpToPxY(height));
    w->setMinimumSize(size);
    w->setMaximumSize(size);
}

void CMScale::CopyFixedSize(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    ResetFixedSize(w);
    w->setMinimumSize(from->minimumSize());
    w->setMaximumSize(from->maximumSize());
}

void CMScale::SetFixedWidthDp(QWidget* w, int width)
{
    if (w == nullptr) {
        return;
    }
    // Unlike SetFixedSizeDp, this leaves the height limits and the layout as they are.
    const int px = DpToPxX(width);
    w->setMinimumWidth(px);
    w->setMaximumWidth(px);
}

void CMScale::SetFixedHeightDp(QWidget* w, int height)
{
    if (w == nullptr) {
        return;
    }
    const int px = DpToPxY(height);
    w->setMinimumHeight(px);
    w->setMaximumHeight(px);
}

void CMScale::CopyFixedHeight(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    w->setMinimumHeight(from->minimumHeight());
    w->setMaximumHeight(from->maximumHeight());
}

void CMScale::SetTopDp(QWidget* w, int top)
{
    if (w == nullptr) {
        return;
    }
    QRect r = w->geometry();
    // QRect::setTop keeps the bottom edge, so the height changes: top 10 and height 100 set to top
    // 30 leaves height 80.
    r.setTop(DpToPxY(top));
    w->setGeometry(r);
}

void CMScale::SetLeftDp(QWidget* w, int left)
{
    if (w == nullptr) {
        return;
    }
    QRect r = w->geometry();
    // setLeft keeps the right edge, so the width changes by the same amount the left edge moves.
    r.setLeft(DpToPxX(left));
    w->setGeometry(r);
}

void CMScale::SetContentsMarginsDp(QWidget* w, int left, int top, int right, int bottom)
{
    if (w == nullptr) {
        return;
    }
    w->setContentsMargins(DpToPxX(left), DpToPxY(top), DpToPxX(right), DpToPxY(bottom));
}

void CMScale::CopyContentsMargins(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    w->setContentsMargins(from->contentsMargins());
}

void CMScale::MarginZero(QWidget* w)
{
    if (w == nullptr) {
        return;
    }
    const QObjectList children = w->children();
    for (QObject* child : children) {
        // Child widgets get zero margins and are walked in turn, so the whole subtree is cleared.
        if (child->isWidgetType()) {
            QWidget* widget = static_cast<QWidget*>(child);
            SetContentsMarginsDp(widget, 0, 0, 0, 0);
            MarginZero(widget);
            continue;
        }
        const QString className = QString::fromLatin1(child->metaObject()->className());
        QLayout* layout = qobject_cast<QLayout*>(child);
        // Only layouts whose class is exactly QVBoxLayout or QHBoxLayout are cleared; grid, form
        // and subclassed layouts, like other non-widget children, are only logged.
        if (layout != nullptr
            && (className == QLatin1String("QVBoxLayout") || className == QLatin1String("QHBoxLayout"))) {
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            continue;
        }
        LogDebug(QStringLiteral("Skip ... %1 (%2)").arg(child->objectName(), className),
                 "static void CMScale::MarginZero(QWidget*)", LOG_INDENT);
    }
}

void CMScale::SetLayoutMarginZero(QLayout* l)
{
    if (l == nullptr) {
        return;
    }
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
}

void CMScale::SetIndentationDp(QTreeView* v, int indent)
{
    if (v == nullptr) {
        return;
    }
    v->setIndentation(DpToPxX(indent));
}

// ---------------------------------------------------------------------------
// Spacers

void CMScale::ChangeSpacerSizeDp(QSpacerItem* s, int width)
{
    if (s == nullptr) {
        return;
    }
    // The width changes and the height is kept from the size hint; both policies become Minimum,
    // replacing any earlier expanding policy.
    s->changeSize(DpToPxX(width), s->sizeHint().height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void CMScale::ChangeSpacerHeightDp(QSpacerItem* s, int height)
{
    if (s == nullptr) {
        return;
    }
    s->changeSize(s->sizeHint().width(), DpToPxY(height), QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void CMScale::CopySpacerHeight(QSpacerItem* s, QSpacerItem* from)
{
    if (s == nullptr || from == nullptr) {
        return;
    }
    // Copies the height already in pixels, so no conversion is applied again.
    s->changeSize(s->sizeHint().width(), from->sizeHint().height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void CMScale::CopySpacerWidth(QSpacerItem* s, QSpacerItem* from)
{
    if (s == nullptr || from == nullptr) {
        return;
    }
    s->changeSize(from->sizeHint().width(), s->sizeHint().height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
}

// ---------------------------------------------------------------------------
// Icons

void CMScale::SetIconSizeDp(QAbstractButton* b, int width, int height)
{
    if (b == nullptr) {
        return;
    }
    b->setIconSize(QSize(DpToPxX(width), DpToPxY(height)));
}

void CMScale::CopyIconSize(QAbstractButton* b, QAbstractButton* from)
{
    if (b == nullptr || from == nullptr) {
        return;
    }
    // The icon size is copied in pixels.
    b->setIconSize(from->iconSize());
}

void CMScale::SetViewIconSizeDp(QAbstractItemView* v, int width, int height)
{
    if (v == nullptr) {
        return;
    }
    v->setIconSize(QSize(DpToPxX(width), DpToPxY(height)));
}

void CMScale::SetButtonIcon(QPushButton* b, const QString& file, bool flat)
{
    if (b == nullptr) {
        return;
    }
    // Replaces the whole icon, unlike AddButtonIcons, which adds files to the current one.
    b->setIcon(QIcon(file));
    b->setFlat(flat);
}

void CMScale::AddButtonIcons(QPushButton* b, const QString& onFile, const QString& offFile, bool flat,
                             const QList<int>& modes)
{
    if (b == nullptr) {
        return;
    }
    // Files are added to the button's current icon at its current icon size, so the icon size
    // should be set before this call; onFile serves the checked state and offFile the unchecked
    // one for each mode listed.
    QIcon icon = b->icon();
    const QSize size = b->iconSize();
    for (const int mode : modes) {
        icon.addFile(onFile, size, static_cast<QIcon::Mode>(mode), QIcon::On);
    }
    for (const int mode : modes) {
        icon.addFile(offFile, size, static_cast<QIcon::Mode>(mode), QIcon::Off);
    }
    b->setIcon(icon);
    b->setFlat(flat);
}

void CMScale::SetButtonIconOnOff(QPushButton* b, const QString& onFile, const QString& offFile, bool flat)
{
    // Covers all four icon modes, so the pictures do not change when the button is disabled,
    // active or selected.
    AddButtonIcons(b, onFile, offFile, flat, {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected});
}

void CMScale::SetButtonIconNormal(QPushButton* b, const QString& onFile, const QString& offFile, bool flat)
{
    AddButtonIcons(b, onFile, offFile, flat, {QIcon::Normal});
}

void CMScale::SetButtonIconDisabled(QPushButton* b, const QString& onFile, const QString& offFile, bool flat)
{
    AddButtonIcons(b, onFile, offFile, flat, {QIcon::Disabled});
}

void CMScale::SetButtonIconActive(QPushButton* b, const QString& onFile, const QString& offFile, bool flat)
{
    AddButtonIcons(b, onFile, offFile, flat, {QIcon::Active});
}

void CMScale::SetButtonIconSelected(QPushButton* b, const QString& onFile, const QString& offFile, bool flat)
{
    AddButtonIcons(b, onFile, offFile, flat, {QIcon::Selected});
}

// ---------------------------------------------------------------------------
// Fonts

QFont CMScale::ScaledFont(double size, bool bold)
{
    QFont font = QApplication::font();
    // 75 and 50 are Qt's bold and normal weights.
    font.setWeight(bold ? 75 : 50);
    const double points = PtToFontSize(size);
    // Before the metrics are known the size is 0; QFont refuses it.
    if (std::isfinite(points) && points > 0.0) {
        font.setPointSizeF(points);
    }
    return font;
}

void CMScale::SetFontSize(QWidget* w, double size, bool bold)
{
    if (w == nullptr) {
        return;
    }
    w->setFont(ScaledFont(size, bold));
}

void CMScale::CopyFont(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    w->setFont(from->font());
}

void CMScale::SetItemFontSize(QStandardItem* item, double size, bool bold)
{
    if (item == nullptr) {
        return;
    }
    item->setFont(ScaledFont(size, bold));
}

void CMScale::CopyItemFont(QStandardItem* item, QStandardItem* from)
{
    if (item == nullptr || from == nullptr) {
        return;
    }
    item->setFont(from->font());
}

// ---------------------------------------------------------------------------
// Colours and effects

void CMScale::SetBackgroundColor(QWidget* w, int r, int g, int b, int a)
{
    if (w == nullptr) {
        return;
    }
    // Base and Window both get the colour so that fields and plain widgets alike show it;
    // auto-fill makes the widget paint its Window brush.
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    const QBrush brush(QColor(r, g, b, a));
    palette.setBrush(QPalette::Base, brush);
    palette.setBrush(QPalette::Window, brush);
    w->setPalette(palette);
}

void CMScale::CopyBackgroundColor(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    w->setAutoFillBackground(true);
    const QPalette source = from->palette();
    QPalette palette = w->palette();
    // Only the colours are copied, not the brush styles.
    palette.setBrush(QPalette::Base, QBrush(source.color(QPalette::Base)));
    palette.setBrush(QPalette::Window, QBrush(source.color(QPalette::Window)));
    w->setPalette(palette);
}

void CMScale::SetTextColor(QWidget* w, int r, int g, int b, int a)
{
    if (w == nullptr) {
        return;
    }
    QPalette palette = w->palette();
    const QBrush brush(QColor(r, g, b, a));
    // WindowText covers labels and ButtonText covers buttons.
    palette.setBrush(QPalette::WindowText, brush);
    palette.setBrush(QPalette::ButtonText, brush);
    w->setPalette(palette);
}

void CMScale::CopyTextColor(QWidget* w, QWidget* from)
{
    if (w == nullptr || from == nullptr) {
        return;
    }
    const QPalette source = from->palette();
    QPalette palette = w->palette();
    palette.setBrush(QPalette::WindowText, QBrush(source.color(QPalette::WindowText)));
    palette.setBrush(QPalette::ButtonText, QBrush(source.color(QPalette::ButtonText)));
    w->setPalette(palette);
}

void CMScale::SetButtonColor(QWidget* w, int r, int g, int b, int a)
{
    if (w == nullptr) {
        return;
    }
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setBrush(QPalette::Button, QBrush(QColor(r, g, b, a)));
    w->setPalette(palette);
}

void CMScale::SetShadowEffect(QWidget* w, QGraphicsDropShadowEffect* e, const QColor& colour, double blur, int dx,
                              int dy)
{
    if (w == nullptr || e == nullptr) {
        return;
    }
    // The blur is truncated to whole dp before conversion; setGraphicsEffect makes the widget own
    // the effect and deletes any effect it had before.
    e->setBlurRadius(DpToPxX(TruncToInt(blur)));
    e->setColor(colour);
    e->setOffset(DpToPxX(dx), DpToPxY(dy));
    w->setGraphicsEffect(e);
}

// ---------------------------------------------------------------------------
// Pictures

void CMScale::SetScaledPixmap(QLabel* l, const QString& file, int width, int height, Qt::AspectRatioMode mode)
{
    if (l == nullptr) {
        return;
    }
    const int w = DpToPxY(width);
    const int h = DpToPxY(height);
    QImage image;
    // An empty file name gives a see-through picture of the requested size; an unreadable file or
    // a zero size clears the pixmap.
    if (!file.isEmpty()) {
        image = ReadImage(file);
    } else if (w > 0 && h > 0) {
        // 32 bits with alpha, so that the empty picture is see-through.
        image = QImage(w, h, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 0, 0));
    }
    if (image.isNull()) {
        l->setPixmap(QPixmap());
        return;
    }
    // Scaled without smoothing.
    l->setPixmap(QPixmap::fromImage(image.scaled(w, h, mode, Qt::FastTransformation)));
}

void CMScale::SetScaledImage(QLabel* l, const QString& file, int width, int height, double ratio,
                             Qt::AspectRatioMode mode)
{
    if (l == nullptr) {
        return;
    }
    // A ratio that is not finite or is not positive is logged and clears the pixmap.
    if (!std::isfinite(ratio) || ratio <= 0.0) {
        LogWarn(QStringLiteral("Invalid pixel ratio %1").arg(ratio), Q_FUNC_INFO, LOG_INDENT);
        l->setPixmap(QPixmap());
        return;
    }
    QImage image = ReadImage(file);
    if (image.isNull()) {
        l->setPixmap(QPixmap());
        return;
    }
    image.setDevicePixelRatio(ratio);
    const QPixmap pixmap = QPixmap::fromImage(image);
    // The target size is the converted size times the ratio: 50 dp at density 1.5 with ratio 2
    // gives 75 × 2 = 150 px.
    const int w = TruncToInt(static_cast<double>(DpToPxY(width)) * ratio);
    const int h = TruncToInt(static_cast<double>(DpToPxY(height)) * ratio);
    l->setPixmap(pixmap.scaled(w, h, mode, Qt::FastTransformation));
}

// ---------------------------------------------------------------------------
// Style sheets

QString CMScale::Replace2dp(QString text)
{
    // At density 1.5, 2 dp becomes 3.
    return text.replace(QLatin1String("[2dp]"), Num(DpToPxX(2)));
}

void CMScale::SetTransparentButtonStyle(QPushButton* b, const QString& text, bool append)
{
    // With append set, the block goes after the existing sheet, so its rules win where they
    // overlap.
    b->setStyleSheet(append ? b->styleSheet() + text : text);
}

void CMScale::SetButtonStyleMargin(QPushButton* b, int size, int iconSize, bool append)
{
    if (b == nullptr) {
        return;
    }
    SetFixedSizeDp(b, size, size);
    SetIconSizeDp(b, iconSize, iconSize);
    QString text = Replace2dp(TEMPLATE_BUTTON_MARGIN);
    // The margin is half the free room, worked out in dp before conversion: size 48 with icon 32
    // gives 8 dp, 12 px at density 1.5; integer division takes 15 to 7.
    text.replace(QLatin1String("[Margin]"), Num(DpToPxX((size - iconSize) / 2)));
    SetTransparentButtonStyle(b, text, append);
}

void CMScale::SetButtonStyleMarginWH(QPushButton* b, int width, int height, int iconWidth, int iconHeight,
                                     bool append)
{
    if (b == nullptr) {
        return;
    }
    SetFixedSizeDp(b, width, height);
    SetIconSizeDp(b, iconWidth, iconHeight);
    QString text = Replace2dp(TEMPLATE_BUTTON_MARGIN_WH);
    text.replace(QLatin1String("[MarginW]"), Num(DpToPxX((width - iconWidth) / 2)));
    text.replace(QLatin1String("[MarginH]"), Num(DpToPxY((height - iconHeight) / 2)));
    SetTransparentButtonStyle(b, text, append);
}

void CMScale::SetButtonStyleMarginLR(QPushButton* b, int width, int iconSize, bool append)
{
    if (b == nullptr) {
        return;
    }
    // The button is as tall as its icon, so only left and right margins are set.
    SetFixedSizeDp(b, width, iconSize);
    SetIconSizeDp(b, iconSize, iconSize);
    QString text = Replace2dp(TEMPLATE_BUTTON_MARGIN_LR);
    text.replace(QLatin1String("[Margin]"), Num(DpToPxX((width - iconSize) / 2)));
    SetTransparentButtonStyle(b, text, append);
}

void CMScale::SetToggleStyle(QPushButton* b, int width, int height, int contentWidth, int contentHeight, bool round)
{
    if (b == nullptr) {
        return;
    }
    SetFixedSizeDp(b, width, height);
    SetFontSize(b, 20, false);
    QString text = round ? TEMPLATE_TOGGLE_ROUND : TEMPLATE_TOGGLE;
    // Fragments are applied in table order and null texts are skipped; a fragment can itself
    // contain [2dp], so Replace2dp runs last.
    for (const Fragment& fragment : TOGGLE_FRAGMENTS) {
        const char* value = round ? fragment.round : fragment.toggle;
        if (value != nullptr) {
            text.replace(QString::fromUtf8(fragment.tag), QString::fromUtf8(value));
        }
    }
    text.replace(QLatin1String("[MarginW]"), Num(DpToPxX((width - contentWidth) / 2)));
    text.replace(QLatin1String("[MarginH]"), Num(DpToPxY((height - contentHeight) / 2)));
    // Replaces any sheet the button had.
    b->setStyleSheet(Replace2dp(text));
}

void CMScale::SetToggleButtonStyle(QPushButton* b, int width, int height, int contentWidth, int contentHeight)
{
    SetToggleStyle(b, width, height, contentWidth, contentHeight, false);
}

void CMScale::SetToggleButtonStyleRound(QPushButton* b, int width, int height, int contentWidth, int contentHeight)
{
    SetToggleStyle(b, width, height, contentWidth, contentHeight, true);
}

void CMScale::SetLineEditBackgroundColor(QWidget* e, int r, int g, int b, int a)
{
    if (e == nullptr) {
        return;
    }
    SetBackgroundColor(e, r, g, b, a);
    // The colour goes into the palette and into a QLineEdit sheet that replaces the widget's old
    // sheet.
    e->setStyleSheet(QStringLiteral("QLineEdit {  background-color: rgba(%1,%2,%3,%4);}").arg(r).arg(g).arg(b).arg(a));
}

void CMScale::SetFrameBackgroundColor(QWidget* f, int r, int g, int b, int a)
{
    if (f == nullptr) {
        return;
    }
    SetBackgroundColor(f, r, g, b, a);
    f->setStyleSheet(QStringLiteral("QFrame {  background-color: rgba(%1,%2,%3,%4);}").arg(r).arg(g).arg(b).arg(a));
}

void CMScale::SetStyleSheetMarginSize(QFrame* f, int left, int top, int right, int bottom)
{
    if (f == nullptr) {
        return;
    }
    const QString block = QStringLiteral("QFrame{") + QStringLiteral("margin-left    : %1px;").arg(DpToPxX(left))
                          + QStringLiteral("margin-top     : %1px;").arg(DpToPxY(top))
                          + QStringLiteral("margin-right   : %1px;").arg(DpToPxX(right))
                          + QStringLiteral("margin-bottom  : %1px;").arg(DpToPxY(bottom)) + QStringLiteral("}");
    // A new QFrame block is appended on each call, so repeated calls grow the sheet and the last
    // block wins.
    const QString sheet = f->styleSheet() + block;
    f->setStyleSheet(sheet);
    LogDebug(QStringLiteral("SetStyleSheetMarginSize  ") + sheet,
             "static void CMScale::SetStyleSheetMarginSize(QFrame*, int, int, int, int)", LOG_INDENT);
}

void CMScale::SetStyleSheetBorderSize(QFrame* f, int left, int top, int right, int bottom)
{
    if (f == nullptr) {
        return;
    }
    const QString block = QStringLiteral("QFrame{") + QStringLiteral("border-left    : %1px;").arg(DpToPxX(left))
                          + QStringLiteral("border-top     : %1px;").arg(DpToPxY(top))
                          + QStringLiteral("border-right   : %1px;").arg(DpToPxX(right))
                          + QStringLiteral("border-bottom  : %1px;").arg(DpToPxY(bottom)) + QStringLiteral("}");
    const QString sheet = f->styleSheet() + block;
    f->setStyleSheet(sheet);
    LogDebug(QStringLiteral("SetStyleSheetBorderSize  ") + sheet,
             "static void CMScale::SetStyleSheetBorderSize(QFrame*, int, int, int, int)", LOG_INDENT);
}

void CMScale::SetStyleSheetPaddingSize(QLabel* l, int left, int top, int right, int bottom)
{
    if (l == nullptr) {
        return;
    }
    // CSS order: top, right, bottom, left.
    const QString block = QStringLiteral("QLabel{")
                          + QStringLiteral("padding: %1px %2px %3px %4px;")
                                .arg(DpToPxY(top))
                                .arg(DpToPxX(right))
                                .arg(DpToPxY(bottom))
                                .arg(DpToPxX(left))
                          + QStringLiteral("}");
    const QString sheet = l->styleSheet() + block;
    l->setStyleSheet(sheet);
    LogDebug(QStringLiteral("SetStyleSheetPaddingSize  ") + sheet,
             "static void CMScale::SetStyleSheetPaddingSize(QLabel*, int, int, int, int)", LOG_INDENT);
}

QString CMScale::GetStyleSheetButtonEffect(int border, int radius, int type)
{
    QString text;
    // Types 0 and 2 use the 244 grey, type 1 the 200 grey; any other type yields an empty string,
    // so SetStyleSheetButtonEffect appends nothing.
    switch (type) {
    case 0:
        text = QStringLiteral("QPushButton{border:%1px solid rgba(244, 244, 244,0.0); border-radius:%2px;}")
               + EFFECT_PRESSED_244;
        break;
    case 1:
        text = QStringLiteral("QPushButton{border:%1px solid rgba(200, 200, 200,0.0); border-radius:%2px;}")
               + EFFECT_PRESSED_200;
        break;
    case 2:
        text = QStringLiteral("QPushButton{border-left:%1px solid rgba(244, 244, 244,0.0); "
                              "border-right:%1px solid rgba(244, 244, 244,0.0); border-radius:%2px;}")
               + EFFECT_PRESSED_244;
        break;
    default:
        return QString();
    }
    // Type 2 holds %1 twice, and both take the border width; border 1 and radius 4 at density 2
    // give 2 px and 8 px.
    return text.arg(DpToPxX(border)).arg(DpToPxX(radius));
}

void CMScale::SetStyleSheetButtonEffect(QPushButton* b, int border, int radius, int type)
{
    if (b == nullptr) {
        return;
    }
    const QString sheet = b->styleSheet() + GetStyleSheetButtonEffect(border, radius, type);
    b->setStyleSheet(sheet);
    LogDebug(QStringLiteral("SetStyleSheetButtonEffect  ") + sheet,
             "static void CMScale::SetStyleSheetButtonEffect(QPushButton*, int, int, int)", LOG_INDENT);
}

QString CMScale::GetStyleSheetButtonEffectCorners(int border, int topLeft, int topRight, int bottomLeft,
                                                  int bottomRight)
{
    const int b = DpToPxX(border);
    // The three border sides all take the same converted width; each corner radius is converted on
    // its own.
    return QStringLiteral("QPushButton{border-top:%1px solid rgba(244, 244, 244,0.0); "
                          "border-left:%2px solid rgba(244, 244, 244,0.0); "
                          "border-right:%3px solid rgba(244, 244, 244,0.0); "
                          "border-top-left-radius:%4px;border-top-right-radius:%5px;"
                          "border-bottom-left-radius:%6px;border-bottom-right-radius:%7px;}"
                          "QPushButton:pressed,QPushButton:checked:pressed{background-color:rgba(244, 244, 244,0.3); "
                          "border-top-color:rgba(244, 244, 244,0.0);border-left-color:rgba(244, 244, 244,0.0);"
                          "border-right:rgba(244, 244, 244,0.0);}")
        .arg(b)
        .arg(b)
        .arg(b)
        .arg(DpToPxX(topLeft))
        .arg(DpToPxX(topRight))
        .arg(DpToPxX(bottomLeft))
        .arg(DpToPxX(bottomRight));
}

QString CMScale::NoTopBottomBorderStyle()
{
    // DpToPxY(0) always yields 0, so the sheet sets both borders to 0px on every screen.
    return QStringLiteral("QWidget") + QStringLiteral("{")
           + QStringLiteral("border-top: %1px ;").arg(DpToPxY(0))
           + QStringLiteral("border-bottom: %1px ;").arg(DpToPxY(0)) + QStringLiteral("}");
}
