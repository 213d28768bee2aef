#pragma once
// Snapshots of the server's windows for the launcher: a dialog's input controls turned into plain
// framed text, a window rendered and stored as a BMP file.
//
// User-interface thread only (the thread that owns the widgets): the supervisor's handler calls in
// here through a blocking call onto that thread. The widgets are rendered directly, so a dialog that
// was built and never shown is drawn as it would look.

#include "supervisor/bitmap_file.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

// Freezes the dialog for a picture: push buttons (and tool buttons) and spin boxes are hidden; every
// edit and combo box is replaced by a gray frame over its place and a label with its text (at most
// 2047 characters, inset by 3 pixels, the edit's font and left or right alignment), and hidden; a
// password edit's label holds one mask character per character, never the text. Every other control
// is enabled, so that it is drawn in its normal colours. False only for a missing dialog.
[[nodiscard]] bool FreezeForm(QWidget* dialog);

// The window's client area as a picture: the widget itself with its background and its children, at
// its size (the frame around a top-level window belongs to the window manager). A null picture for a
// missing window or one without size.
[[nodiscard]] QImage RenderClientArea(QWidget* window);

// Writes the window's client area as a new BMP file (32 bits per pixel, as the screen gives it). False
// for a missing window or name, or when the file could not be written whole.
[[nodiscard]] bool SaveWindowAsBitmap(QWidget* window, const std::string& fileName);

// A picture as a bitmap of the given bits per pixel, rows bottom-up:
//   1: a Mono (or MonoLSB) picture, its two colours as the table (black and white when it has none);
//   4: an Indexed8 picture with at most 16 colours, two pixels a byte;
//   8: an Indexed8 picture;
//   16: an RGB555 or RGB16 picture, stored as 5 bits per colour (the layout of uncompressed 16-bit
//       rows; RGB16's sixth green bit is dropped);
//   24: an RGB888 or BGR888 picture, blue, green, red;
//   32: an RGB32, ARGB32 or premultiplied ARGB32 picture, blue, green, red and a reserved 0 byte.
// Nothing for another combination, a null picture or one too large for the file.
[[nodiscard]] std::optional<SBitmap> BitmapFromImage(const QImage& image, std::uint16_t bitsPerPixel);
