// The resource ids of the tray client's dialogs and controls: each control's
// objectName is its id, so that tests find controls by the names the
// dialogs are known by.
#pragma once

namespace velmora::client::ids {

// The HTML message box (dialog 104).
inline constexpr int kHtmlMessageBox = 104;
inline constexpr int kMessageIcon = 1039;
// Numbered outside the range of the other controls in this dialog, right after the dialog's own
// 104.
inline constexpr int kMessageBody = 105;  // the page
inline constexpr int kButtonOk = 1044;
inline constexpr int kButtonNo = 1046;
inline constexpr int kButtonYes = 1047;
inline constexpr int kButtonCancel = 1048;
inline constexpr int kButtonRetry = 1049;

// The follow-print printer choice (dialog 176).
inline constexpr int kPrinterChoiceDialog = 176;
// Print and Cancel carry the standard dialog result numbers. The PIN dialog's buttons use the same
// 1 and 2, so these ids identify a control only within its own dialog.
inline constexpr int kPrinterChoicePrint = 1;   // IDOK
inline constexpr int kPrinterChoiceCancel = 2;  // IDCANCEL
inline constexpr int kPrinterChoiceList = 1028;
inline constexpr int kPrinterChoiceLabel = 1035;

// String resources of the dialogs.
inline constexpr unsigned kStringYes = 188;
inline constexpr unsigned kStringNo = 189;
// The first four column titles are consecutive, 194 to 197, but the fifth is 201. A title cannot
// be found by adding the column index: 194 + 4 is 198, the text for no selected printer.
inline constexpr unsigned kStringColumnName = 194;
inline constexpr unsigned kStringColumnLocation = 195;
inline constexpr unsigned kStringColumnModel = 196;
inline constexpr unsigned kStringColumnComment = 197;
inline constexpr unsigned kStringNoPrinterSelected = 198;
// The PIN dialog has a cancel string of its own, 213; changing this one leaves that one alone.
inline constexpr unsigned kStringCancel = 199;
inline constexpr unsigned kStringPrint = 200;
inline constexpr unsigned kStringColumnQueueUuid = 201;
inline constexpr unsigned kStringOk = 212;
inline constexpr unsigned kStringProductName = 214;
inline constexpr unsigned kStringRetry = 360;

// The billing dialogs: the manual dialog (175), the code picker (172) and
// its search (174) and browse (173) pages.
inline constexpr int kBillingManualDialog = 175;
inline constexpr int kBillingGroupBox = 1021;
inline constexpr int kBillingCodeCombo = 1008;
inline constexpr int kBillingPickerButton = 1014;
inline constexpr int kBillingThisJobOnly = 1010;
inline constexpr int kBillingValidFor = 1011;
inline constexpr int kBillingValidityNumber = 1012;
inline constexpr int kBillingValidityUnit = 1027;
inline constexpr int kBillingMessageLine = 1024;
inline constexpr int kBillingOk = 1013;
// The same number as kBillingPageCancel. A search by objectName has to start at the dialog or page
// meant, since from a common parent it could find either button.
inline constexpr int kBillingCancel = 1015;
inline constexpr int kBillingHelp = 1026;
inline constexpr int kBillingPickerDialog = 172;
inline constexpr int kBillingTabs = 1017;
inline constexpr int kBillingSearchPage = 174;
inline constexpr int kBillingSearchText = 1019;
inline constexpr int kBillingSearchButton = 1009;
inline constexpr int kBillingSearchList = 1022;
// Unlike the cancel buttons, the OK buttons differ: 1016 here, 1013 in the manual dialog.
inline constexpr int kBillingPageOk = 1016;
inline constexpr int kBillingPageCancel = 1015;
inline constexpr int kBillingBrowsePage = 173;
inline constexpr int kBillingBrowseTree = 1018;

// The PIN dialog (178).
inline constexpr int kPinDialog = 178;
inline constexpr int kPinFirst = 1032;
inline constexpr int kPinSecond = 1033;
// The same values as the printer choice's Print and Cancel.
inline constexpr int kPinOk = 1;
inline constexpr int kPinCancel = 2;
inline constexpr int kPinMessageLine = 1031;
inline constexpr int kPinExplanation = 1034;

// Strings of the server's messages, billing and PIN.
inline constexpr unsigned kStringTabSearch = 183;
// The string numbers are shared out over two groups in this header: 183 to 187 stand here, while
// 188 and 189 are Yes and No above. Check both groups before giving a new string a number.
inline constexpr unsigned kStringTabBrowse = 184;
inline constexpr unsigned kStringBillingName = 185;
inline constexpr unsigned kStringBillingCode = 186;
inline constexpr unsigned kStringBillingAllowed = 187;
inline constexpr unsigned kStringBrowseBillingCodes = 190;
inline constexpr unsigned kStringMinutes = 191;
inline constexpr unsigned kStringHours = 192;
inline constexpr unsigned kStringDays = 193;
inline constexpr unsigned kStringPinMinimum = 209;
inline constexpr unsigned kStringPinVerify = 210;
inline constexpr unsigned kStringPinMismatch = 211;
inline constexpr unsigned kStringPinCancel = 213;
// The run from here to 236 has gaps: 220, 229, 230 and 234 are not assigned in this header, so a
// number must not be derived by counting lines.
inline constexpr unsigned kStringNoSessionYet = 217;
inline constexpr unsigned kStringBillingCheckFailed = 218;
inline constexpr unsigned kStringBillingOff = 219;
inline constexpr unsigned kStringBrowseFailed = 221;
inline constexpr unsigned kStringSelectValidCode = 222;
inline constexpr unsigned kStringCancelFailed = 223;
inline constexpr unsigned kStringJobNameFailed = 224;
inline constexpr unsigned kStringHelpFailed = 225;
inline constexpr unsigned kStringValidationFailed = 226;
inline constexpr unsigned kStringSetCodeFailed = 227;
inline constexpr unsigned kStringSearchFailed = 228;
inline constexpr unsigned kStringNoEncryptionKey = 231;
inline constexpr unsigned kStringSignInNotSent = 232;
inline constexpr unsigned kStringKerberosNotSent = 233;
inline constexpr unsigned kStringCredPromptMissing = 235;
inline constexpr unsigned kStringReplyNotSent = 236;
inline constexpr unsigned kStringErrorCode = 345;
// A separate resource from kStringBrowseBillingCodes (190), despite the similar name; a changed
// text in one does not reach the other.
inline constexpr unsigned kStringBrowseBillingCodesLabel = 350;

}  // namespace velmora::client::ids
