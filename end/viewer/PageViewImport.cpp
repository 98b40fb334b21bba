// The page view's conversion by printing: the virtual printer made the default,
// the document handed to its printing program, the import dialog polling the spool
// folder, and the spool events that fill a new container page by page. The first
// page shows as soon as it is in, and the page count grows while the rest print.
#include <QFileInfo>

#include "import/ImportProgressDialog.h"
#include "spool/DriverSettings.h"
#include "import/PrintHandler.h"
#include "import/PrinterTestPage.h"
#include "import/SpoolPoller.h"
#include "import/WarmConverter.h"
#include "platform/DC.h"
#include "platform/Dialogs.h"
#include "platform/Trace.h"
#include "viewer/PageView.h"

namespace {

constexpr char kSetupFailedText[] = "Failed to setup printer driver！";
constexpr char kNoApplicationText[] = "No application associate this file type,so cannot open it!";
constexpr char kNoApplicationCaption[] = "System Error";

}  // namespace

ImportProgressDialog& PageView::ImportDialog() {
  if (!importDlg_) importDlg_ = std::make_unique<ImportProgressDialog>(this);
  return *importDlg_;
}

bool PageView::ConvertByPrinting(const std::string& path, bool share) {
  const std::string lower = import::LowerPath(path);
  // A print dialog of the printing program never shows here (LibreOffice prints
  // headless, CUPS has none), so nothing needs confirming while the job starts.
  if (!printer_.PrepareVirtualPrinter()) {
    platform::MessageBox(this, kSetupFailedText, "", platform::MB_OK);
    return false;
  }
  // The pages come in a folder of the conversion's own print job, which the
  // dialog learns from the printing; nothing else in the spool folder is read.
  ImportProgressDialog& dialog = ImportDialog();
  dialog.Prepare(canvas_, lower, import::VirtualPrinter::UserSpoolFolder());
  // Office documents go to the warm LibreOffice when it can be had, else to one
  // started for this document.
  std::optional<import::WarmOffice> warm;
  if (import::IsOfficeDocument(lower) && import::WarmConverterEnabled()) warm = import::WarmConverter::Instance().Ready();
  // The file itself is printed by its real name: names are case-sensitive here.
  auto command = import::PrintCommandFor(path, spool::kVirtualPrinter, warm ? &*warm : nullptr);
  if (command && warm) {
    const int life = import::WarmConverter::Instance().Life();
    command->abandoned = [] { import::WarmConverter::Instance().Abandon(); };
    command->lost = [life] { return import::WarmConverter::Instance().Life() != life; };
  }
  if (command) {
    dialog.SetConverter(*command, import::kConverterTimeLimitMs,
                        {&import::VirtualPrinter::CancelJob, &import::VirtualPrinter::JobActive,
                         &import::VirtualPrinter::SubmitJob, &import::VirtualPrinter::FindJob});
  }
  if (!command || !dialog.StartConverter()) {
    printer_.RestoreDefaultPrinter();
    platform::MessageBox(this, kNoApplicationText, kNoApplicationCaption,
                         platform::MB_OK | platform::MB_ICONINFORMATION);
    return false;
  }
  converting_ = true;
  convertedPages_ = 0;
  dialog.DoModal();
  converting_ = false;
  printer_.RestoreDefaultPrinter();
  if (!dialog.FailureText().empty())
    platform::MessageBox(this, dialog.FailureText(), "", platform::MB_OK | platform::MB_ICONINFORMATION);
  if (convertedPages_ == 0) return false;
  if (share && dialog.IsDone()) {
    AnnounceDocument(document_.OutputPath());
    if (frame_) frame_->ShareDocument(viewNumber_, document_.OutputPath());
  }
  return true;
}

bool PageView::IsConverting() const { return converting_ && importDlg_ && importDlg_->isVisible(); }

bool PageView::PrintTestPage() { return import::PrintTestPage(this); }

void PageView::OnSpoolEvent(int kind) {
  // Events left over from a run that was cancelled are not part of any document.
  if (!converting_ || !importDlg_) return;
  switch (kind) {
    case import::kSpoolStart: {
      const documents::ContainerStatus status = document_.BeginConversion();
      if (status != documents::ContainerStatus::kOk) platform::Trace("conversion start:%d\n", static_cast<int>(status));
      logoMode_ = false;
      ClearStatusLines();  // "installing the printer" is over once pages come
      ResetDrawings(1);
      PageChanged();
      break;
    }
    case import::kSpoolPage: {
      const documents::ContainerStatus status =
          document_.AppendSpoolPage(importDlg_->JobSpoolBase(), import::RotationSetting());
      if (status == documents::ContainerStatus::kOk) {
        ++convertedPages_;
        GrowDrawings(PageCount());
        if (convertedPages_ == 1) PageChanged();
        UpdateFrameInfo(false);
      }
      importDlg_->OnPageReported();
      break;
    }
    case import::kSpoolEnd:
      importDlg_->EndByConversion();
      document_.FinishConversion();
      GrowDrawings(PageCount());
      PageChanged();
      UpdateFrameInfo(false);
      break;
    default:
      break;
  }
}

void PageView::GrowDrawings(int count) {
  if (document_.DrawingCount() == 0) ResetDrawings(count);
  else document_.GrowDrawings(count);
}
