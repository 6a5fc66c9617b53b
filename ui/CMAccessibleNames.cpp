/*
 * Maps widget object names to readable names and applies them as accessible names and tooltips.
 * NameOf looks a name up first in a fixed table of exact object names and then, for the connection
 * settings, in a pattern whose trailing digit gives the connection number. Apply walks a widget
 * tree and calls NameOf for each widget. Names a widget already has are kept, so Apply can run
 * after forms set their own texts, or again on the same tree, without overwriting anything.
 */
#include "ui/CMAccessibleNames.h"

#include <QHash>
#include <QRegularExpression>
#include <QWidget>

namespace
{
// Built once on the first call and shared by every later lookup. Keys are exact object names, so a
// control that is renamed in its form loses its name here. Several keys on different screens carry
// the same text, such as the OK, Cancel and Back buttons.
const QHash<QString, QString>& Names()
{
    static const QHash<QString, QString> names = {
        // tab bar
        {QStringLiteral("btnMain"), QStringLiteral("Live view")},
        {QStringLiteral("btnVemraStrage"), QStringLiteral("Images on the unit")},
        {QStringLiteral("btnLocalStrage"), QStringLiteral("Local images")},
        {QStringLiteral("btnSetting"), QStringLiteral("Settings")},
        {QStringLiteral("btnMinimum"), QStringLiteral("Minimise")},
        {QStringLiteral("btnExit"), QStringLiteral("Exit")},
        // live view
        {QStringLiteral("m_btnShoot"), QStringLiteral("Capture")},
        {QStringLiteral("m_btnBrightness"), QStringLiteral("Gain and exposure")},
        {QStringLiteral("m_btnPlus"), QStringLiteral("One step up")},
        {QStringLiteral("m_btnMinus"), QStringLiteral("One step down")},
        // overlays
        {QStringLiteral("m_btnOK"), QStringLiteral("OK")},
        {QStringLiteral("m_btnCancel"), QStringLiteral("Cancel")},
        {QStringLiteral("btnRetry"), QStringLiteral("Retry")},
        {QStringLiteral("btnOK"), QStringLiteral("OK")},
        {QStringLiteral("btnCancel"), QStringLiteral("Cancel")},
        {QStringLiteral("btnConnect"), QStringLiteral("Connect step")},
        {QStringLiteral("btnCommunication"), QStringLiteral("Communication step")},
        {QStringLiteral("btnAuthentication"), QStringLiteral("Authentication step")},
        // browser
        {QStringLiteral("m_btnSelect"), QStringLiteral("Select images")},
        {QStringLiteral("m_btnNormal"), QStringLiteral("Large thumbnails")},
        {QStringLiteral("m_btnMedium"), QStringLiteral("Small thumbnails")},
        {QStringLiteral("m_btnDownload"), QStringLiteral("Download")},
        {QStringLiteral("m_btnDelete"), QStringLiteral("Delete")},
        {QStringLiteral("m_btnBluetooth"), QStringLiteral("Send by Bluetooth")},
        {QStringLiteral("m_btnMyFavorite"), QStringLiteral("Favourite")},
        {QStringLiteral("m_btnBack"), QStringLiteral("Back")},
        {QStringLiteral("m_btnLeft"), QStringLiteral("Previous image")},
        {QStringLiteral("m_btnRight"), QStringLiteral("Next image")},
        // settings
        {QStringLiteral("btnBack"), QStringLiteral("Back")},
        {QStringLiteral("btnConnectSetting"), QStringLiteral("Connect Setting")},
        {QStringLiteral("btnViewFolderSetting"), QStringLiteral("View Folder Setting")},
        {QStringLiteral("btnTiff"), QStringLiteral("Save as TIFF")},
        {QStringLiteral("btnJpeg"), QStringLiteral("Save as JPEG")},
        {QStringLiteral("btnOff"), QStringLiteral("Overlay off")},
        {QStringLiteral("btnOn"), QStringLiteral("Overlay on")},
        {QStringLiteral("btnHigh"), QStringLiteral("Live speed high")},
        {QStringLiteral("btnLow"), QStringLiteral("Live speed low")},
        {QStringLiteral("btnKXM9In"), QStringLiteral("KX-M9 internal storage")},
        {QStringLiteral("btnKXM9Ext"), QStringLiteral("KX-M9 external storage")},
        {QStringLiteral("btnInExt"), QStringLiteral("Storage shown")},
        {QStringLiteral("tvFolder"), QStringLiteral("Folders")},
        {QStringLiteral("btnUpdate"), QStringLiteral("Search again")},
    };
    return names;
}
}

QString CMAccessibleNames::NameOf(const QString& objectName)
{
    // QHash::value returns an empty string for an unknown key, and an empty result counts as not
    // found, which sends the name on to the per-connection pattern.
    const QString name = Names().value(objectName);
    if (!name.isEmpty()) {
        return name;
    }
    // The connection settings repeat their controls for connections 1 to 3.
    static const QRegularExpression perConnection(
        QStringLiteral("^(btnConnection|btnConnectTest|txtName|txtUserID|txtIP|txtPassword)([1-3])$"));
    // The pattern is anchored at both ends and takes one digit from 1 to 3. So "txtIP2" matches
    // with the captures "txtIP" and "2", while "txtIP4", "txtIP12" and "txtIPAddress2" do not
    // match and give an empty name.
    const QRegularExpressionMatch match = perConnection.match(objectName);
    if (!match.hasMatch()) {
        return QString();
    }
    static const QHash<QString, QString> what = {
        {QStringLiteral("btnConnection"), QStringLiteral("Use connection %1")},
        {QStringLiteral("btnConnectTest"), QStringLiteral("Test connection %1")},
        {QStringLiteral("txtName"), QStringLiteral("Connection %1 name")},
        {QStringLiteral("txtUserID"), QStringLiteral("Connection %1 user ID")},
        {QStringLiteral("txtIP"), QStringLiteral("Connection %1 IP address")},
        {QStringLiteral("txtPassword"), QStringLiteral("Connection %1 password")},
    };
    // Capture 1 picks the template and capture 2 fills its %1, so "btnConnectTest3" gives "Test
    // connection 3". Each of the six prefixes in the pattern has a template here, so a match never
    // meets an empty template.
    return what.value(match.captured(1)).arg(match.captured(2));
}

void CMAccessibleNames::Apply(QWidget* root)
{
    if (root == nullptr) {
        return;
    }
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    // The root comes first and its descendants follow, because findChildren searches recursively
    // by default. Widgets whose object names NameOf does not know are skipped.
    for (QWidget* widget : qAsConst(widgets)) {
        const QString name = NameOf(widget->objectName());
        if (name.isEmpty()) {
            continue;
        }
        // The accessible name and the tooltip are checked separately. A widget that has only a
        // tooltip from its form still gets the accessible name, and the other way round.
        if (widget->accessibleName().isEmpty()) {
            widget->setAccessibleName(name);
        }
        if (widget->toolTip().isEmpty()) {
            widget->setToolTip(name);
        }
    }
}
