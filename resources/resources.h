#pragma once
// The pictures and fixed texts of the windows.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace resources {

// Resource numbers the windows refer to.
inline constexpr int IDR_MAINFRAME = 128;      // menu, toolbar and document strings
inline constexpr int IDS_APP_TITLE = 57344;    // the application's title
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
// String 57344: the application's name, the caption of its message boxes and of a wait box that
// comes up before the main window.
inline const char* const kApplicationTitle = "VRMBrackmooreIP_Card50";
// The maker's settings key; the application's settings (of which the system keeps none) go below it.
inline const char* const kOrganizationName = "Korvane Applications";
// String 128, the document strings: seven fields, each ended by '\n' but the last.
inline const char* const kDocumentStrings = "Quenfold\n\nQuenfold\n\n\nQuenfold.Document\nQuenfold Document";

// The fields of the document strings, in their order.
enum class EDocString {
    WindowTitle,   // the main window's caption
    DocName,       // the base of a new document's name (empty: "Untitled")
    FileNewName,   // the document type's name in a "New" choice
    FilterName,    // the file dialogs' filter (none: nothing is saved)
    FilterExt,     // the documents' file extension (none)
    RegFileTypeId,    // the document type's id for the desktop's file types
    RegFileTypeName,  // the document type's name for the desktop's file types
};
// One field of the document strings; empty when the strings have no such field.
QString DocString(EDocString field);
inline const char* const kOfflineTitle = "Quenfold (Brackmoore)      OFFLINE       OFFLINE";

}  // namespace resources
