// The printer test page of the view's paste command: the print dialog, then one
// page on the chosen printer with its page number at the top right and a
// one-inch square in the top-left and bottom-right corners, so that margins and
// scale can be checked on paper. Any step that fails ends the job quietly.
#pragma once

#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace import {

inline constexpr char kTestPageDocName[] = "Simple Print t";

// "Page 1 of1", as the page has always said it.
QString TestPageText(int page, int pages);

// Draws the page on `painter` over `area` (the printable area in device
// pixels) of a device with `dpiX` × `dpiY` pixels per inch.
void DrawTestPage(QPainter& painter, const QRect& area, int dpiX, int dpiY);

// Shows the print dialog (no page range, no selection, no print to file; a
// dialog responder answers it with the printer's name as the path) and prints
// the page as the job kTestPageDocName. False when cancelled or anything failed.
bool PrintTestPage(QWidget* parent);

}  // namespace import
