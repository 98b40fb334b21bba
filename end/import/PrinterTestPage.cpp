/*
 * Prints the single test page. PrintTestPage picks a printer through the responder or Qt's print
 * dialog, checks it and names the job. It then hands a painter over the page's full area to
 * DrawTestPage, which draws the page label and two one-inch squares in device pixels.
 */
#include "import/PrinterTestPage.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>

#include "platform/Dialogs.h"

namespace import {

QString TestPageText(int page, int pages) { return QString::asprintf("Page %d of%d", page, pages); }

void DrawTestPage(QPainter& painter, const QRect& area, int dpiX, int dpiY) {
  // save and restore leave the caller's pen and brush as they were.
  painter.save();
  painter.setPen(Qt::black);
  painter.drawText(area, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, TestPageText(1, 1));
  // Outlines a point wide: a device-pixel line of a fine printer would vanish
  // on a coarser one.
  painter.setPen(QPen(Qt::black, std::max(1, dpiX / 72)));
  painter.setBrush(Qt::white);
  const int pen = painter.pen().width();
  // Each square's outline lies inside its inch.
  const QSize inch(dpiX - pen, dpiY - pen);
  const QPoint inset(pen / 2, pen / 2);
  painter.drawRect(QRect(area.topLeft() + inset, inch));
  // bottomRight() is one pixel short of the far corner; e.g. a 4800 × 6600 area at 600 dpi puts
  // this square at 4200, 6000 plus the inset.
  painter.drawRect(QRect(area.bottomRight() + QPoint(1, 1) - QPoint(dpiX, dpiY) + inset, inch));
  painter.restore();
}

bool PrintTestPage(QWidget* parent) {
  QPrinter printer(QPrinter::HighResolution);
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::kPrint;
  request.caption = "Print";
  if (const auto answer = platform::AskResponder(request)) {
    if (answer->button != platform::IDOK) return false;
    if (!answer->path.empty()) printer.setPrinterName(QString::fromStdString(answer->path));
  } else {
    QPrintDialog dialog(&printer, parent);
    dialog.setOptions(QAbstractPrintDialog::PrintDialogOptions());
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  if (!printer.isValid()) return false;
  printer.setDocName(QString::fromLatin1(kTestPageDocName));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  DrawTestPage(painter, QRect(0, 0, printer.width(), printer.height()), printer.logicalDpiX(),
               printer.logicalDpiY());
  return painter.end();
}

}  // namespace import
