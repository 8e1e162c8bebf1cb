// The resource ids of the tray client's dialogs and controls: each control's
// objectName is its id, so that tests find controls by the names the
// dialogs are known by.
#pragma once

namespace velmora::client::ids {

// The HTML message box (dialog 104).
inline constexpr int kHtmlMessageBox = 104;
inline constexpr int kMessageIcon = 1039;
inline constexpr int kMessageBody = 105;  // the page
inline constexpr int kButtonOk = 1044;
inline constexpr int kButtonNo = 1046;
inline constexpr int kButtonYes = 1047;
inline constexpr int kButtonCancel = 1048;
inline constexpr int kButtonRetry = 1049;

// The follow-print printer choice (dialog 176).
inline constexpr int kPrinterChoiceDialog = 176;
inline constexpr int kPrinterChoicePrint = 1;   // IDOK
inline constexpr int kPrinterChoiceCancel = 2;  // IDCANCEL
inline constexpr int kPrinterChoiceList = 1028;
inline constexpr int kPrinterChoiceLabel = 1035;

// String resources of the dialogs.
inline constexpr unsigned kStringYes = 188;
inline constexpr unsigned kStringNo = 189;
inline constexpr unsigned kStringColumnName = 194;
inline constexpr unsigned kStringColumnLocation = 195;
inline constexpr unsigned kStringColumnModel = 196;
inline constexpr unsigned kStringColumnComment = 197;
inline constexpr unsigned kStringNoPrinterSelected = 198;
inline constexpr unsigned kStringCancel = 199;
inline constexpr unsigned kStringPrint = 200;
inline constexpr unsigned kStringColumnQueueUuid = 201;
inline constexpr unsigned kStringOk = 212;
inline constexpr unsigned kStringProductName = 214;
inline constexpr unsigned kStringRetry = 360;

}  // namespace velmora::client::ids
