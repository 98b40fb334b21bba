// Automation of the transfer side: opening a document waits for its upload, and
// the state line tells whether an upload or a download runs.
#pragma once

#include <optional>
#include <string>

class DocumentFrame;

namespace automation {

// "open PATH" and "open-main PATH": a document that is printed into pages is
// handed to the event loop and the answer is "ok queued" (the caller then watches
// import= until it leaves "queued"); any other opens at once and answers once the
// upload that the open started has ended. Nothing when the line is not one of these.
std::optional<std::string> RunTransfer(DocumentFrame& frame, const std::string& line);

// " upload=idle|running download=idle|running deferred=N import=idle|queued|converting"
// for the active view.
std::string TransferState(DocumentFrame& frame);

}  // namespace automation
