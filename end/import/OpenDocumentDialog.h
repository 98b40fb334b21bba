// OpenDocumentDialog: the open-file dialog of the open command, with one extra row,
// "打印转换：", whose drop-down list chooses how printed pages are turned. Qt's own
// file dialog (not the desktop's) is used, so the row can sit in its grid right
// below the file-type row, its label and list aligned with that row's.
#pragma once

#include <QFileDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace import {

// The filter of the open command: description and patterns, '|'-separated pairs.
inline constexpr char kOpenFilter[] =
    "General Document(*.doc;*.ppt;*.pdf;*.txt...)|*.doc;*.docx;*.ppt;*.pdf;*.txt;*.xls;*.xlsx;*.pptx;*.pgx|"
    "Image Document(*.jpg;*.bmp;*.gif,*.emf)|*.jpg;*.bmp;*.gif;*.emf|"
    "Word Document(*.doc)|*.doc|"
    "PowerPoint文件(*.ppt)|*.ppt|"
    "PDF Document(*.pdf)|*.pdf|"
    "Text Doc(*.txt)|*.txt|"
    "Vellum Document(*.pgx)|*.pgx|"
    "Draw Doc(*.skt)|*.skt|"
    "All(*.*)|*.*||";

inline constexpr char kRotationLabel[] = "打印转换：";
inline constexpr const char* kRotationItems[] = {"不旋转要打印的文档", "正向90度旋转", "反向90度旋转"};

// "desc|a;b|desc2|c||" as Qt name filters: "desc (a b)", in order.
std::vector<std::string> NameFilters(const std::string& filter);

}  // namespace import

class OpenDocumentDialog : public QFileDialog {
 public:
  // Always an open dialog hiding the read-only box; no default extension and no
  // initial name.
  OpenDocumentDialog(const std::string& filter, QWidget* parent);

  // The dialog modally (or the responder's answer): IDOK or IDCANCEL.
  int DoModal();
  std::string GetPathName() const { return path_; }
  // The rotation row's choice, read when a file is confirmed; 0 otherwise.
  int RotationChoice() const { return rotationChoice_; }
  QComboBox* RotationCombo() const { return combo_; }
  QLabel* RotationLabel() const { return label_; }

  void accept() override;

 private:
  QComboBox* combo_ = nullptr;
  QLabel* label_ = nullptr;
  int rotationChoice_ = 0;
  std::string path_;
  std::string filter_;
};
