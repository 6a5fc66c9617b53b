/*
 * The constants are C++17 inline variables, so every file that includes this header shares one
 * object of each rather than holding a copy per translation unit. Most are QStrings built at
 * static initialization. STYLE_BUTTON and STYLE_BACKGROUND_GRADIENT_2 are built from constants
 * defined above them, so their order in the header matters. The enums give each screen a dense id
 * from 0 and each message-box button a bit of its own.
 */
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

// Common definitions shared by every layer: file and folder names, sizes,
// colours, style-sheet fragments, protocol identifiers, image format names,
// version request keys and storage names.

// File and folder names
inline const QString DEF_INI_FILE_NAME = QStringLiteral("KXM9Viewer.ini");
inline const QString DEF_LOG_FILE_NAME = QStringLiteral("KXM9Viewer.log");
// Qt takes a forward slash on every platform, so paths joined with it need no conversion to the
// native form.
inline const QString DEF_PATH_SEPARATOR = QStringLiteral("/");
inline const QString DEF_IMAGE_FOLDER_NAME = QStringLiteral("KXM9Viewer");
inline const QString DEF_MOBILE_APP_FOLDER = QStringLiteral("/Android/data/org.example.kxm9viewer/files");
// Together with DEF_INI_FILE_NAME this places the settings file at ".../Setting/KXM9Viewer.ini"
// below the data location. The settings bench writes that path as literal text, so renaming either
// constant leaves the bench writing the old file.
inline const QString DEF_SETTING_FOLDER = QStringLiteral("Setting");
inline const QString DEF_IMAGE_FOLDER = QStringLiteral("Image");
inline const QString DEF_LOG_FOLDER = QStringLiteral("Log");

// Application
inline const QString DEF_APPLICATION_VERSION = QStringLiteral("1.0.2.0");

// Sizes and colours
inline const QSize DEF_MAIN_WINDOW_MIN_SIZE(1028, 768);
inline const QSize DEF_SMALL_SIZE(320, 212);
inline const QColor DEF_COLOR_BACKGROUND(244, 244, 244);
// Equal to DEF_COLOR_BACKGROUND but a literal of its own: changing one leaves the other as it is.
inline const QColor DEF_COLOR_BACKGROUND_2(244, 244, 244);
inline const QColor DEF_COLOR_ACCENT(208, 224, 110);
inline const QColor DEF_COLOR_PANEL(30, 30, 30);

// Style-sheet fragments
inline const QString STYLE_BACKGROUND_NONE = QStringLiteral("background: #00000000;");
inline const QString STYLE_BACKGROUND_TRANSPARENT = QStringLiteral("background-color: Transparent;");
inline const QString STYLE_BACKGROUND_GREY = QStringLiteral("background-color: rgb(100, 100, 100);");
inline const QString STYLE_BACKGROUND_GRADIENT = QStringLiteral(
    "background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2198c0, stop: 1 #0d5ca6);");
inline const QString STYLE_BORDER_COLOR_BLACK = QStringLiteral("border-color: Black;");
inline const QString STYLE_BORDER_COLOR_BLUE = QStringLiteral("border-color: Blue;");
inline const QString STYLE_BORDER_COLOR_RED = QStringLiteral("border-color: Red;");
inline const QString STYLE_BORDER_COLOR_GREY = QStringLiteral("border-color: #505050;");
inline const QString STYLE_BORDER_0 = QStringLiteral("border: 0px solid;");
inline const QString STYLE_BORDER_1 = QStringLiteral("border: 1px solid;");
inline const QString STYLE_BORDER_2 = QStringLiteral("border: 2px solid;");
inline const QString STYLE_BORDER_3 = QStringLiteral("border: 3px solid;");
inline const QString STYLE_BORDER_4 = QStringLiteral("border: 4px solid;");
inline const QString STYLE_BORDER_RADIUS_0 = QStringLiteral("border-radius: 0px;");
inline const QString STYLE_BORDER_RADIUS_1 = QStringLiteral("border-radius: 1px;");
inline const QString STYLE_BORDER_RADIUS_2 = QStringLiteral("border-radius: 2px;");
inline const QString STYLE_BORDER_RADIUS_3 = QStringLiteral("border-radius: 3px;");
inline const QString STYLE_BORDER_RADIUS_4 = QStringLiteral("border-radius: 4px;");
// Width and height are fixed at their minimum and maximum alike, so a layout can neither grow nor
// shrink the button from 50 by 50. The 75, 100 and 150 forms below follow the same pattern.
inline const QString STYLE_BUTTON_SIZE_50 = QStringLiteral(
    "QPushButton{width: 50; min-width: 50; max-width: 50; height: 50; min-height: 50; max-height: 50;}");
inline const QString STYLE_BUTTON_SIZE_75 = QStringLiteral(
    "QPushButton{width: 75; min-width: 75; max-width: 75; height: 75; min-height: 75; max-height: 75;}");
inline const QString STYLE_BUTTON_SIZE_100 = QStringLiteral(
    "QPushButton{width: 100; min-width: 100; max-width: 100; height: 100; min-height: 100; max-height: 100;}");
inline const QString STYLE_BUTTON_SIZE_150 = QStringLiteral(
    "QPushButton{width: 150; min-width: 150; max-width: 150; height: 150; min-height: 150; max-height: 150;}");
inline const QString STYLE_EMPTY = QString();
// Removes the focus outline drawn around any focused widget.
inline const QString STYLE_FOCUS_NO_OUTLINE = QStringLiteral("QWidget:focus {outline: 0;}");
// Each button fragment is a complete QPushButton rule with a selector of its own, so fragments can
// be joined in any number without separators.
inline const QString STYLE_BUTTON_NORMAL = QStringLiteral(
    "QPushButton{color:white; background-color:#282828; border:2px solid #505050; border-radius:4px;}");
inline const QString STYLE_BUTTON_HOVER = QStringLiteral(
    "QPushButton:hover{background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #4b4b4b, stop: 1 #6e6e6e); "
    "border:2px solid #e6d541;}");
inline const QString STYLE_BUTTON_PRESSED = QStringLiteral(
    "QPushButton:pressed{color:black; background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f5f5cd, "
    "stop: 1 #e8cf1a); border:2px solid #af9609;}");
inline const QString STYLE_BUTTON_CHECKED = QStringLiteral(
    "QPushButton:checked{background-color:#e6d541; border:2px solid #5a7db4;}");
inline const QString STYLE_BUTTON_CHECKED_DISABLED = QStringLiteral(
    "QPushButton:checked:disabled{background-color:#e6d541; border:2px solid #5a7db4;}");
inline const QString STYLE_BUTTON_DISABLED = QStringLiteral(
    "QPushButton:disabled{color:#808080; background-color:#4b4b4b;}");
// Style sheets let the later of two equally specific rules win, so this order decides overlaps. A
// pressed button under the mouse takes the pressed background, which comes after hover. A checked
// button that is disabled takes the :checked:disabled rule, because two pseudo-states outrank the
// single :disabled that follows it.
inline const QString STYLE_BUTTON = STYLE_BUTTON_NORMAL + STYLE_BUTTON_HOVER + STYLE_BUTTON_PRESSED
                                    + STYLE_BUTTON_CHECKED + STYLE_BUTTON_CHECKED_DISABLED + STYLE_BUTTON_DISABLED;
// Copied from STYLE_BACKGROUND_GRADIENT when the program starts, so it follows edits made there.
// It depends on that constant being defined above it.
inline const QString STYLE_BACKGROUND_GRADIENT_2 = STYLE_BACKGROUND_GRADIENT;

// Control protocol: frame identifiers
inline const QString PROTOCOL_FRAME_HEAD = QStringLiteral("KX-M9");
// The tail differs from the head only in letter case, so matching these two must be case-sensitive
// to tell them apart.
inline const QString PROTOCOL_FRAME_TAIL = QStringLiteral("kx-m9");

// Control protocol: field keys
inline const QString KEY_KIND = QStringLiteral("Kind");
// These field keys, with KEY_KIND above them, are written and read as exact text, letter case and
// spelling included. Editing one changes the protocol text itself.
inline const QString KEY_DATETIME = QStringLiteral("Datetime");
inline const QString KEY_USER_ID = QStringLiteral("UserID");
inline const QString KEY_PASSWORD = QStringLiteral("Password");
inline const QString KEY_LIVE_SPEED = QStringLiteral("LiveSpeed");
inline const QString KEY_AUTHENTICATION = QStringLiteral("Authentication");
inline const QString KEY_IP_ADDRESS = QStringLiteral("IPAddress");
inline const QString KEY_PORT_NO = QStringLiteral("PortNo");
inline const QString KEY_TOTAL_SIZE = QStringLiteral("TotalSize");
inline const QString KEY_COUNT = QStringLiteral("Count");
inline const QString KEY_NUMBER = QStringLiteral("Number");
inline const QString KEY_START_POS = QStringLiteral("StartPos");
inline const QString KEY_DATA_SIZE = QStringLiteral("DataSize");
inline const QString KEY_DATA = QStringLiteral("Data");
inline const QString KEY_CAMERA_MODE = QStringLiteral("CameraMode");
inline const QString KEY_CAMERA_GAIN = QStringLiteral("CameraGain");
inline const QString KEY_CAMERA_EV = QStringLiteral("CameraEV");
inline const QString KEY_CAMERA_NAME = QStringLiteral("CameraName");
inline const QString KEY_CAMERA_AE_LOCK = QStringLiteral("CameraAELock");
inline const QString KEY_PATH = QStringLiteral("Path");
inline const QString KEY_FOLDERS = QStringLiteral("Folders");
inline const QString KEY_FILES = QStringLiteral("Files");
inline const QString KEY_FILE_PATH = QStringLiteral("FilePath");
inline const QString KEY_TIME_STAMP = QStringLiteral("TimeStamp");
inline const QString KEY_FILE_SIZE = QStringLiteral("FileSize");
inline const QString KEY_ENABLED = QStringLiteral("Enabled");
inline const QString KEY_THUMBNAIL = QStringLiteral("Thumbnail");
inline const QString KEY_THUMBNAIL_JPG = QStringLiteral("ThumbnailJpg");
inline const QString KEY_FILE = QStringLiteral("File");
inline const QString KEY_TYPE = QStringLiteral("Type");
inline const QString KEY_OVERLAY = QStringLiteral("Overlay");
inline const QString KEY_REQUEST = QStringLiteral("Request");
inline const QString KEY_INFORMATION = QStringLiteral("Informaation");
inline const QString KEY_RESPONSE = QStringLiteral("Responce");
inline const QString KEY_MESSAGE = QStringLiteral("Message");
inline const QString KEY_UNIQUE_KEY = QStringLiteral("UniqueKey");

// Control protocol: message kinds
inline const QString KIND_LOGIN_REQ = QStringLiteral("LoginReq");
inline const QString KIND_LOGIN_RES = QStringLiteral("LoginRes");
inline const QString KIND_LIVE = QStringLiteral("Live");
// The settings bench counts the requests the unit received by the literal "DirListReq", so a
// rename here must be made there too.
inline const QString KIND_DIR_LIST_REQ = QStringLiteral("DirListReq");
inline const QString KIND_DIR_LIST_RES = QStringLiteral("DirListRes");
inline const QString KIND_FILE_LIST_REQ = QStringLiteral("FileListReq");
inline const QString KIND_FILE_LIST_RES = QStringLiteral("FileListRes");
inline const QString KIND_FILE_PROPERTY_REQ = QStringLiteral("FilePropertyReq");
inline const QString KIND_FILE_PROPERTY_RES = QStringLiteral("FilePropertyRes");
inline const QString KIND_THUMBNAIL_REQ = QStringLiteral("ThumbnailReq");
inline const QString KIND_THUMBNAIL_RES = QStringLiteral("ThumbnailRes");
inline const QString KIND_DOWNLOAD_REQ = QStringLiteral("DownloadReq");
inline const QString KIND_DOWNLOAD_RES = QStringLiteral("DownloadRes");
inline const QString KIND_CAPTURE_REQ = QStringLiteral("CaptureReq");
inline const QString KIND_CAPTURE_RES = QStringLiteral("CaptureRes");
inline const QString KIND_INFORMATION_REQ = QStringLiteral("InformationReq");
inline const QString KIND_INFORMATION_RES = QStringLiteral("InformationRes");
inline const QString KIND_CAMERA_GAIN_REQ = QStringLiteral("CameraGainReq");
inline const QString KIND_CAMERA_EV_REQ = QStringLiteral("CameraEVReq");
inline const QString KIND_WHITE_BALANCE_REQ = QStringLiteral("WhiteBalanceReq");
inline const QString KIND_WHITE_BALANCE_EVENT = QStringLiteral("WhiteBalanceEvent");
inline const QString KIND_SHUTDOWN = QStringLiteral("Shutdown");
inline const QString KIND_HEART_BEAT = QStringLiteral("HeartBeat");

// Image format names
inline const QString FORMAT_JPEG = QStringLiteral("Jpeg");
// Format names and file extensions are separate constants: "Jpeg" differs from "Jpg".
inline const QString FORMAT_TIFF = QStringLiteral("Tiff");
// Mixed case as written. The saving bench names pictures "<series><8 digits>.Jpg", and on a
// case-sensitive file system that is not the same name as ".jpg".
inline const QString EXTENSION_JPG = QStringLiteral("Jpg");
inline const QString EXTENSION_TIF = QStringLiteral("Tif");

// Version request keys
inline const QString VERSION_VIEWER = QStringLiteral("KXM9ViewerVer");
inline const QString VERSION_UNIT = QStringLiteral("KXM9Ver");
inline const QString VERSION_CAMERA_STATE = QStringLiteral("Camera");
inline const QString VERSION_CAMERA = QStringLiteral("CameraVer");

// Storage names
inline const QString STORAGE_INTERNAL = QStringLiteral("Internal");
// The settings bench sets STORAGE_INTERNAL as the view-folder directory, and its stored view
// folder starts with "Internal/".
inline const QString STORAGE_EXTERNAL = QStringLiteral("External");

// Screen ids
enum EN_WIDGET_ID
{
    // The values run from 0 to 10 with no gap, so EN_WIDGET_ID_MAX (11) is their count and can
    // size an array indexed by id. A new id goes before it and moves it up by one.
    WIDGET_MAIN = 0,
    WIDGET_THUMBNAIL_APL = 1,
    WIDGET_IMAGE = 2,
    WIDGET_SETTING = 3,
    WIDGET_VIEW_FOLDER_SETTING = 4,
    WIDGET_CONNECT_SETTING = 5,
    WIDGET_BLUETOOTH_SEND = 6,
    WIDGET_THUMBNAIL_VEMRA = 7,
    WIDGET_IMAGE_TO_THUMBNAIL = 8,
    WIDGET_MINIMUM = 9,
    WIDGET_EXIT = 10,
    EN_WIDGET_ID_MAX = 11,
};

// Message-box buttons, as a mask
enum EN_BUTTON_TYPE
{
    // Each value is a single bit (0x100 is bit 8, 0x2000 is bit 13), so OK | Cancel gives 0x2100
    // and & finds either one again.
    BUTTON_TYPE_OK = 0x100,
    BUTTON_TYPE_CANCEL = 0x2000,
};
