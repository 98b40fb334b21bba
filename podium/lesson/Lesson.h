// The sample lesson of the classroom demo: four pages drawn by us, written as
// PNG pictures (for a page container) and as a PDF (for import by printing).
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;

namespace lesson {

inline constexpr int kPages = 4;
// A4 at 75 dots per inch.
inline constexpr QSize kPageSize{620, 877};

// Paints page `page` (from 0) into a kPageSize area; the painter's window maps
// it onto whatever device it paints.
void PaintPage(QPainter& painter, int page);

// Writes lesson-1.png ... and lesson.pdf into `folder`; the files written, or
// an empty list with `error` set.
QStringList WriteLesson(const QString& folder, QString* error);

}  // namespace lesson
