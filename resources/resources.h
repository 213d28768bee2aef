#pragma once
// The pictures and fixed texts of the windows.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace resources {

// Resource numbers the windows refer to.
inline constexpr int IDR_MAINFRAME = 128;      // menu, toolbar and document strings
inline constexpr int IDI_TRAY = 150;           // the tray icon
inline constexpr int IDB_ABOUT_PRODUCT = 300;  // About box pictures
inline constexpr int IDB_ABOUT_MAKER = 301;

// The application's icon (window, tray): a card with a dollar sign.
QIcon AppIcon();
// The two pictures of the About box.
QPixmap AboutPicture(int id);
// Toolbar pictures for the setup, about and exit commands.
QIcon ToolbarIcon(const QString& command);

inline const char* const kTrayTip = "BK 5.05";
inline const char* const kAboutVersion = "5.00.05-0001";
inline const char* const kAboutMakerLine = "Korvane Applications - stored-value card server";
inline const char* const kApplicationTitle = "VRMBrackmooreIP_Card50";
inline const char* const kOfflineTitle = "Quenfold (Brackmoore)      OFFLINE       OFFLINE";

}  // namespace resources
