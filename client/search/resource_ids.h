// The resource ids of the search tool: dialogs, controls, commands and
// strings. Each control's objectName is its id, so that tests find controls
// by the numbers the dialogs are known by; the string numbers are the
// contract with the satellite libraries.
#pragma once

namespace velmora::search::ids {

// Dialogs.
inline constexpr int kAboutDialog = 100;
inline constexpr int kSearchDialog = 102;
// Dialog and string ids overlap: 129 is this dialog and also kStringFoundPrinter, and 131 is both
// the progress window and kStringSearching. A number is therefore unique only within its own kind.
inline constexpr int kRegionDialog = 129;
inline constexpr int kProgressWindow = 131;

// The search dialog's controls.
inline constexpr int kNameLabel = 1000;
inline constexpr int kNameEdit = 1001;
inline constexpr int kSearchButton = 1003;
inline constexpr int kRegionButton = 1004;
inline constexpr int kRegionText = 1005;
inline constexpr int kResetButton = 1006;
inline constexpr int kModelLabel = 1007;
inline constexpr int kModelEdit = 1008;
inline constexpr int kInstallButton = 1009;
inline constexpr int kColorCheck = 1010;
inline constexpr int kDuplexCheck = 1011;
// CListCtrlWithCustomDraw sets this as its objectName, so the list is found under the text "1012".
inline constexpr int kResultList = 1012;
inline constexpr int kUninstallButton = 1013;
inline constexpr int kLocationEdit = 1014;
inline constexpr int kLocationLabel = 1018;
inline constexpr int kStatusLine = 1026;

// The region dialog's controls.
inline constexpr int kRegionOk = 1;
// 1 and 2 are also the values of IDOK and IDCANCEL in the Windows headers, so OK and Cancel keep
// the usual dialog numbers.
inline constexpr int kRegionCancel = 2;
inline constexpr int kSelectAll = 1015;
inline constexpr int kRegionTree = 1025;
inline constexpr int kServerCombo = 1028;

// The progress window's text and the About box's version text.
inline constexpr int kProgressText = 1022;
inline constexpr int kAboutVersion = 1023;

// Commands of the search dialog's keys and menus.
inline constexpr int kCommandSetDefault = 32771;
// contextMenuFor offers this between kCommandSetDefault and kCommandProperties, and only for a
// single installed row.
inline constexpr int kCommandUninstall = 32772;
inline constexpr int kCommandProperties = 32775;
// The ids ending in Key differ from the menu's ids for the same action, and contextMenuFor returns
// none of them.
inline constexpr int kCommandSetDefaultKey = 32780;
inline constexpr int kCommandInstallKey = 32781;
inline constexpr int kCommandPropertiesKey = 32782;
// The menu command for exactly one selected row that is not installed.
inline constexpr int kCommandInstall = 32788;
// For several rows the menu uses this id and kCommandUninstallSelected. Their captions are the
// same strings as for one row, so only the command number tells the two cases apart.
inline constexpr int kCommandInstallSelected = 32789;
inline constexpr int kCommandUninstallSelected = 32790;
inline constexpr int kCommandUninstallKey = 32793;
inline constexpr int kCommandContextMenuKey = 32799;

// The edit boxes' menu.
inline constexpr int kEditCut = 768;
inline constexpr int kEditCopy = 769;
inline constexpr int kEditPaste = 770;
inline constexpr int kEditDelete = 771;

// Strings.
inline constexpr unsigned kStringAbout = 101;
// String ids are unsigned, like the UINT text of a MenuItem. This one and the next four loaded by
// the result list's model (name, location, model, comment) are its headers for columns 1 to 5;
// column 0 has no string.
inline constexpr unsigned kStringInstalled = 103;
inline constexpr unsigned kStringName = 104;
inline constexpr unsigned kStringLocation = 105;
inline constexpr unsigned kStringModel = 108;
inline constexpr unsigned kStringComment = 109;
// resetToAllRegions shows this text for location 0, both as the chosen and as the default region.
inline constexpr unsigned kStringAllRegions = 111;
inline constexpr unsigned kStringInstallSucceeded = 112;
inline constexpr unsigned kStringInstallFailed = 113;
inline constexpr unsigned kStringInstalling = 114;
inline constexpr unsigned kStringUninstallSucceeded = 115;
inline constexpr unsigned kStringUninstallFailed = 116;
inline constexpr unsigned kStringUninstalling = 117;
inline constexpr unsigned kStringClientVersion = 121;
// matchComputerLocation reports this before it reads the path. kStringMatchingLocation follows
// only if there are levels and ouMatch is not 0.
inline constexpr unsigned kStringLookingUpLocation = 122;
inline constexpr unsigned kStringMatchingLocation = 123;
inline constexpr unsigned kStringCaption = 124;
inline constexpr unsigned kStringNoConnection = 125;
// Yes and No are the cell texts of the Installed column; sorting compares the flag behind them, so
// a translation does not change the order.
inline constexpr unsigned kStringYes = 126;
inline constexpr unsigned kStringNo = 127;
inline constexpr unsigned kStringFoundPrinters = 128;
inline constexpr unsigned kStringFoundPrinter = 129;
inline constexpr unsigned kStringNoPrintersFound = 130;
inline constexpr unsigned kStringSearching = 131;
inline constexpr unsigned kStringSettingDefault = 132;
inline constexpr unsigned kStringDefaultSet = 133;
inline constexpr unsigned kStringNoProperties = 134;
inline constexpr unsigned kStringNoQueueSelected = 135;
// The four menu captions are shared by the single and the multiple selection.
inline constexpr unsigned kStringMenuSetDefault = 136;
inline constexpr unsigned kStringMenuUninstall = 137;
inline constexpr unsigned kStringMenuProperties = 138;
inline constexpr unsigned kStringMenuInstall = 139;
inline constexpr unsigned kStringPipeError = 140;
inline constexpr unsigned kStringInstallationFailed = 141;
inline constexpr unsigned kStringConfigNotSet = 142;
inline constexpr unsigned kStringNoSuchQueue = 144;
inline constexpr unsigned kStringServerUnreachable = 145;
inline constexpr unsigned kStringAlreadyInstalled = 146;
inline constexpr unsigned kStringNameExists = 147;
inline constexpr unsigned kStringNoDriver = 148;
inline constexpr unsigned kStringUnknownReply = 149;
inline constexpr unsigned kStringErrorCode = 150;
inline constexpr unsigned kStringClientTooOld = 159;
inline constexpr unsigned kStringCut = 162;
inline constexpr unsigned kStringCopy = 163;
inline constexpr unsigned kStringPaste = 164;
inline constexpr unsigned kStringDelete = 165;
// Used only when neither the user's nor the machine's registry has a caption.
inline constexpr unsigned kStringRestrictionCaption = 166;
// Besides being the fallback text, this id goes to textWithErrorCode even when the text itself was
// configured, so it stays tied to the message whatever its wording.
inline constexpr unsigned kStringRestrictionText = 167;
inline constexpr unsigned kStringWrongServerUuid = 168;

}  // namespace velmora::search::ids
