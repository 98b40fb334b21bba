/*
 * Turns the open command's '|'-separated filter into Qt name filters and builds the open-file
 * dialog with them, placing the rotation label and list in the dialog's own grid. DoModal asks the
 * platform responder first. When it answers, the dialog is never shown and the path and rotation
 * come from the answer; otherwise the dialog runs and accept() stores the confirmed file and the
 * list's index.
 */
#include "import/OpenDocumentDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "platform/Dialogs.h"

namespace import {

// Splits at every '|', then reads the parts as description and pattern pairs:
// "Word(*.doc)|*.doc;*.dot||" gives the parts "Word(*.doc)", "*.doc;*.dot" and "", so one filter,
// "Word(*.doc) (*.doc *.dot)".
std::vector<std::string> NameFilters(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < filter.size()) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<std::string> filters;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the closing "||"
    std::string patterns = parts[i + 1];
    for (char& c : patterns)
      if (c == ';') c = ' ';
    filters.push_back(parts[i] + " (" + patterns + ")");
  }
  return filters;
}

}  // namespace import

OpenDocumentDialog::OpenDocumentDialog(const std::string& filter, QWidget* parent) : QFileDialog(parent), filter_(filter) {
  // The rotation row is added to this dialog's own grid layout, which a native dialog would not
  // show.
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::ReadOnly, false);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::ExistingFile);
  QStringList filters;
  for (const std::string& name : import::NameFilters(filter)) filters << QString::fromStdString(name);
  setNameFilters(filters);

  label_ = new QLabel(QString::fromUtf8(import::kRotationLabel), this);
  label_->setObjectName(QStringLiteral("1014"));
  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("1013"));
  for (const char* item : import::kRotationItems) combo_->addItem(QString::fromUtf8(item));
  combo_->setCurrentIndex(rotationChoice_);

  // One row below the file-type row, in the same grid columns, so the left edges
  // line up with the file-name and file-type boxes.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  // Object names of the file-type widgets in Qt's file dialog. Without the box the row goes to the
  // bottom; without only the label, the label takes column 0.
  QWidget* typeBox = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  QWidget* typeLabel = findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  if (grid && typeBox && grid->indexOf(typeBox) >= 0) {
    grid->getItemPosition(grid->indexOf(typeBox), &row, &column, &rowSpan, &columnSpan);
    int labelColumn = 0;
    if (typeLabel && grid->indexOf(typeLabel) >= 0) {
      int r = 0, rs = 0, cs = 0;
      grid->getItemPosition(grid->indexOf(typeLabel), &r, &labelColumn, &rs, &cs);
    }
    grid->addWidget(label_, row + 1, labelColumn);
    // E.g. a type box at row 3, column 1, spanning 2 columns puts the list at row 4, column 1,
    // span 2.
    grid->addWidget(combo_, row + 1, column, 1, columnSpan);
  } else if (grid) {
    // Without the file-type box the row goes at the bottom.
    const int bottom = grid->rowCount();
    grid->addWidget(label_, bottom, 0);
    grid->addWidget(combo_, bottom, 1);
  }
}

int OpenDocumentDialog::DoModal() {
  platform::DialogRequest request;
  request.kind = platform::DialogRequest::Kind::kOpenFile;
  request.filter = filter_;
  // A responder's answer replaces the dialog: a cancel or an empty path gives IDCANCEL, and a
  // choice outside 0 to 2, e.g. 5, becomes 0.
  if (const auto answer = platform::AskResponder(request)) {
    if (answer->button != platform::IDOK || answer->path.empty()) return platform::IDCANCEL;
    path_ = answer->path;
    rotationChoice_ = answer->choice >= 0 && answer->choice <= 2 ? answer->choice : 0;
    return platform::IDOK;
  }
  return exec() == QDialog::Accepted ? platform::IDOK : platform::IDCANCEL;
}

void OpenDocumentDialog::accept() {
  // The choice is read when the user confirms a file; the dialog then goes on.
  rotationChoice_ = combo_->currentIndex();
  // With no file selected, path_ keeps its earlier value.
  const QStringList files = selectedFiles();
  if (!files.isEmpty()) path_ = files.front().toStdString();
  QFileDialog::accept();
}
