#pragma once
// Pictures of the server's windows for the documentation, rendered from the real widgets: the main
// window with a few traffic lines and a running title, the About box, the setup dialog with the
// demonstration merchant parameters, and the two lane dialogs.
//
// Nothing is started: the main window's view never starts its interfaces, nothing listens on a port
// and nothing reaches a network. The merchant parameters come from an in-memory store that replaces
// g_SettingsStore's medium for good; the lanes file is written in a temporary working folder, which
// is the current folder while the lane dialogs are rendered and is removed afterwards.
//
// Needs a QApplication (on the offscreen platform no display is needed); user-interface thread only,
// and no other thread may depend on the current folder while it runs.

#include <array>
#include <string>

namespace screens {

// The files RenderScreens writes, in the order it writes them.
inline constexpr std::array<const char*, 5> kScreenFiles = {"main-window.png", "about.png", "setup.png",
                                                            "lane-setup.png", "lane-edit.png"};

// Renders every picture into the folder (made when missing). False, with the reason in error, when a
// picture could not be made or written; the pictures written before stay.
[[nodiscard]] bool RenderScreens(const std::string& folder, std::string& error);

}  // namespace screens
