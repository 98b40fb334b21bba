// The frame's open command: the open dialog with the rotation row, whose choice
// becomes the rotation setting of every page printed from the chosen file; the warm
// LibreOffice starts when the dialog shows.
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "import/PrintHandler.h"
#include "import/OpenDocumentDialog.h"
#include "import/WarmConverter.h"
#include "platform/Dialogs.h"

bool DocumentFrame::OpenFileCommand() {
  // A teacher who opens the dialog is about to convert a document: LibreOffice
  // starts while the file is chosen.
  if (import::WarmConverterEnabled()) import::WarmConverter::Instance().StartInBackground();
  OpenDocumentDialog dialog(import::kOpenFilter, this);
  if (dialog.DoModal() != platform::IDOK) return false;
  import::SetRotationSetting(dialog.RotationChoice());
  OpenDocument(FOLIO_OPEN_NEW_TAB, dialog.GetPathName().c_str());
  return true;
}
