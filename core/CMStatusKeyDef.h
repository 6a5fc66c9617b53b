/*
 * Defines the settings file's keys and group names as shared QString constants. Each is inline, so
 * every translation unit that includes this header uses the same single object.
 */
#pragma once

#include <QString>

// Status and settings keys.
inline const QString STATUS_WINDOWS_SIZE = QStringLiteral("Windows_Size");
inline const QString STATUS_BLUETOOTH_ENABLE = QStringLiteral("Bluetooth_Enable");
// Each literal is the key exactly as it appears in the file. Any other spelling is a different
// key, and values stored under the current one would no longer be found by it.
inline const QString STATUS_NEW_FILE_LIST_FILE_NAME = QStringLiteral("NewFileListFileName");
inline const QString STATUS_SHOW_MESSAGE_DIALOG = QStringLiteral("ShowMessageDialog");
inline const QString STATUS_CAMERA_ACTIVE = QStringLiteral("CameraActive");
inline const QString STATUS_SELECT_VIEW = QStringLiteral("Select_View");
inline const QString STATUS_SELECT_VIEW_DIRECTORY = QStringLiteral("Select_View_Directory");
inline const QString STATUS_SELECT_THUMBNAIL_WIDGET_ID = QStringLiteral("Select_ThumnailWidgetID");
inline const QString STATUS_PHOTO_ACCESS_ENABLE = QStringLiteral("PhotoAccessEnable");
inline const QString STATUS_INIFILE_FULL_PATH = QStringLiteral("IniFile_Full_Path");
inline const QString STATUS_INIFILE_FULL_DIRECTORY = QStringLiteral("IniFile_Full_Directory");
inline const QString STATUS_APPLICATION_DATA_DIRECTORY = QStringLiteral("Applaction_Data_Directory");
inline const QString STATUS_EULA_AGREE = QStringLiteral("EULA_Agree");
inline const QString STATUS_FILENAME_APP_IDENTIFIER = QStringLiteral("FileName_App_Identifier");
inline const QString STATUS_FILENAME_APP_ALPH_COUNTER = QStringLiteral("FileName_App_Alph_Counter");
inline const QString STATUS_FILENAME_APP_NUM_COUNTER = QStringLiteral("FileName_App_Num_Counter");
// The %1 takes a number through arg: the writer stores favourites ten names per key, each followed
// by ",". For example, 23 favourites give MyFavoriteInfo0, 1 and 2 with 10, 10 and 3 names.
inline const QString STATUS_MY_FAVORITE_INFO = QStringLiteral("MyFavoriteInfo%1");
inline const QString STATUS_DEBUG_MODE = QStringLiteral("DebugMode");
inline const QString STATUS_SELECT_CONNECT_NO = QStringLiteral("Select_Connect_No");
// Three parallel sets of connection keys. Within each set, the keys differ only in the digit 1 to
// 3 inside the string.
inline const QString STATUS_CONNECTION1_NAME = QStringLiteral("Connection1Name");
inline const QString STATUS_CONNECTION2_NAME = QStringLiteral("Connection2Name");
inline const QString STATUS_CONNECTION3_NAME = QStringLiteral("Connection3Name");
inline const QString STATUS_CONNECTION1_IP_ADDRESS = QStringLiteral("Connection1IPAddress");
inline const QString STATUS_CONNECTION2_IP_ADDRESS = QStringLiteral("Connection2IPAddress");
inline const QString STATUS_CONNECTION3_IP_ADDRESS = QStringLiteral("Connection3IPAddress");
inline const QString STATUS_CONNECTION1_USER_ID = QStringLiteral("Connection1UserID");
inline const QString STATUS_CONNECTION2_USER_ID = QStringLiteral("Connection2UserID");
inline const QString STATUS_CONNECTION3_USER_ID = QStringLiteral("Connection3UserID");
inline const QString STATUS_CONNECTION1_PASSWORD = QStringLiteral("Connection1Password");
inline const QString STATUS_CONNECTION2_PASSWORD = QStringLiteral("Connection2Password");
inline const QString STATUS_CONNECTION3_PASSWORD = QStringLiteral("Connection3Password");
inline const QString STATUS_LIVE_SPEED = QStringLiteral("LiveSpeed");
inline const QString STATUS_SELECT_IMAGE_FORMAT_TYPE = QStringLiteral("Select_Image_Format_Type");
inline const QString STATUS_SELECT_OVERLAY = QStringLiteral("Select_Overlay");
inline const QString STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE = QStringLiteral("Thumbnail_Local_Display_Mode");
inline const QString STATUS_THUMBNAIL_M9_DISPLAY_MODE = QStringLiteral("Thumbnail_M9_Display_Mode");
inline const QString STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET = QStringLiteral("Event_Display_Botton_Main_Widget");
inline const QString STATUS_EVENT_ERROR_OCCURR_EVENT = QStringLiteral("Event_Error_Occurr_Event");
inline const QString STATUS_EVENT_ERROR_RELEASE_EVENT = QStringLiteral("Event_Error_Release_Event");
inline const QString STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT = QStringLiteral("Event_Error_Group_Release_Event");

// Settings groups written by explicit name
inline const QString GROUP_MY_FAVORITE_INFO = QStringLiteral("MyFavoriteInfo");
// Can be passed as a group to CMSettingsMap's removeGroup or childKeys, which add the "/"
// themselves.
inline const QString GROUP_RESOURCES_ENG = QStringLiteral("Resources_ENG");
