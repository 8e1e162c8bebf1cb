/*
 * Builds the billing code dialog and steps it through its requests. A button handler starts one
 * call of the shared ClientBilling on worker_ and gets the outcome in a second callback, through a
 * bool both share. OK is a chain: onOk validates, onValidated shows the answer and starts the
 * commit for a valid code, and onCommitted closes the dialog. The controls must be created first,
 * since the layout, the signals and OnInitDialog all use their pointers.
 */
#include "billing_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "billing_picker.h"
#include "billing_recent_codes.h"
#include "common/config_store.h"
#include "message_boxes.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "widget_texts.h"

namespace velmora::client {
namespace {

constexpr char16_t kGroupTitle[] = u"Select billing code";
constexpr char16_t kThisJobOnlyText[] = u"This print job only";
constexpr char16_t kValidForText[] = u"Make billing code valid for:";
constexpr char16_t kRecentCodesText[] = u"Recently used billing codes";
constexpr char16_t kDefaultCaption[] = u"Velmora Client Billing";


// The parent goes last because Qt's widget constructors take it there: QPushButton(text, parent),
// or QComboBox(parent) when there are no further arguments.
template <typename Widget, typename... Arguments>
Widget* newControl(QWidget* parent, int id, Arguments&&... arguments) {
  auto* widget = new Widget(std::forward<Arguments>(arguments)..., parent);
  widget->setObjectName(objectNameOf(id));
  return widget;
}

}  // namespace

ClientBillingManualDlg::ClientBillingManualDlg(Setup setup, std::shared_ptr<ClientBilling> billing,
                                               MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), billing_(std::move(billing)), boxes_(boxes) {
  setObjectName(objectNameOf(ids::kBillingManualDialog));
  setWindowTitle(toQString(kDefaultCaption));
  createControls();
  createLayout();
  connectSignals();
  OnInitDialog();
}

void ClientBillingManualDlg::createControls() {
  code_ = newControl<QComboBox>(this, ids::kBillingCodeCombo);
  code_->setEditable(true);
  // Otherwise Enter in the edit field would add the typed text to the list.
  code_->setInsertPolicy(QComboBox::NoInsert);
  picker_ = newControl<QPushButton>(this, ids::kBillingPickerButton, QStringLiteral("..."));
  thisJobOnly_ = newControl<QRadioButton>(this, ids::kBillingThisJobOnly, toQString(kThisJobOnlyText));
  validFor_ = newControl<QRadioButton>(this, ids::kBillingValidFor, toQString(kValidForText));
  number_ = newControl<QLineEdit>(this, ids::kBillingValidityNumber);
  unit_ = newControl<QComboBox>(this, ids::kBillingValidityUnit);
  unit_->setEditable(true);
  unit_->setInsertPolicy(QComboBox::NoInsert);
  messageLine_ = newControl<QLabel>(this, ids::kBillingMessageLine);
  messageLine_->setWordWrap(true);
  ok_ = newControl<QPushButton>(this, ids::kBillingOk, resourceText(ids::kStringOk));
  ok_->setDefault(true);
  cancel_ = newControl<QPushButton>(this, ids::kBillingCancel, resourceText(ids::kStringPinCancel));
  help_ = newControl<QPushButton>(this, ids::kBillingHelp, QStringLiteral("Help"));
}

void ClientBillingManualDlg::createLayout() {
  auto* group = new QGroupBox(toQString(kGroupTitle), this);
  auto* codeRow = new QHBoxLayout;
  codeRow->addWidget(code_, 1);
  codeRow->addWidget(picker_);
  auto* validityRow = new QHBoxLayout;
  validityRow->addWidget(validFor_);
  validityRow->addWidget(number_);
  validityRow->addWidget(unit_);
  // Laying the controls out here makes them children of the group box instead of the dialog. Both
  // radio buttons move together, so they still share a parent, which is what makes Qt treat them
  // as exclusive.
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addLayout(codeRow);
  groupLayout->addWidget(thisJobOnly_);
  groupLayout->addLayout(validityRow);
  groupLayout->addWidget(messageLine_);
  // Kept from the dialog's first form, never shown.
  auto* recent = newControl<QGroupBox>(this, ids::kBillingGroupBox, toQString(kRecentCodesText));
  recent->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(help_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  // The button shows its "..." only; the name is for screen readers.
  picker_->setFixedWidth(picker_->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
  resize(460, 240);
}

void ClientBillingManualDlg::connectSignals() {
  connect(ok_, &QPushButton::clicked, this, &ClientBillingManualDlg::onOk);
  connect(cancel_, &QPushButton::clicked, this, &ClientBillingManualDlg::onCancel);
  connect(help_, &QPushButton::clicked, this, &ClientBillingManualDlg::onHelp);
  connect(picker_, &QPushButton::clicked, this, &ClientBillingManualDlg::onPicker);
  // clicked is emitted for the user's clicks and not for setChecked, so setValidForTimeSpan does
  // not trigger itself.
  connect(thisJobOnly_, &QRadioButton::clicked, this, [this] { setValidForTimeSpan(false); });
  connect(validFor_, &QRadioButton::clicked, this, [this] { setValidForTimeSpan(true); });
}

void ClientBillingManualDlg::OnInitDialog() {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  picker_->setAccessibleName(QStringLiteral("...") + QString(15, ' ') + resourceText(ids::kStringBrowseBillingCodesLabel));
  setWindowTitle(setup_.textsFetched ? toQString(setup_.caption) : resourceText(ids::kStringJobNameFailed));
  fillCodes();
  for (unsigned unit : {ids::kStringMinutes, ids::kStringHours, ids::kStringDays}) unit_->addItem(resourceText(unit));
  unit_->setCurrentIndex(0);
  number_->setText(toQString(getClientBillingDefaultTime()));
  // Has to follow fillCodes, whose choice it overwrites. With preselect set, the suggested code
  // stays in a dialog opened by a server's message, but gives way to the server's code in one the
  // user opened. An empty server code overwrites nothing.
  if ((!setup_.offer.preselect || setup_.fromUser) && !setup_.serverCode.empty())
    code_->setEditText(toQString(setup_.serverCode));
  messageLine_->setText(toQString(setup_.body));
  // A code set from the tray is always valid for a time span.
  const bool hasJob = !setup_.reference.empty();
  thisJobOnly_->setEnabled(hasJob);
  // With a job the dialog starts on "this job only" and both choices are open; without one that
  // button is disabled and the time span is preset.
  setValidForTimeSpan(!hasJob);
  picker_->setToolTip(resourceText(ids::kStringBrowseBillingCodes));
  raise();
  activateWindow();
  code_->setFocus();
}

// A suggestion "A1" with the recent codes "B2" and "A1" gives the list A1, B2. Without a
// suggestion, preselect picks the first recent code.
void ClientBillingManualDlg::fillCodes() {
  const std::u16string& suggested = setup_.offer.suggestedCode;
  if (!suggested.empty()) code_->addItem(toQString(suggested));
  for (const std::u16string& recent : setup_.recentCodes)
    if (recent != suggested) code_->addItem(toQString(recent));
  // The index is set even when nothing is to be chosen, because Qt selects the first item added to
  // an empty combo box; -1 leaves the field blank.
  code_->setCurrentIndex(setup_.offer.preselect && code_->count() > 0 ? 0 : -1);
}

// Qt does not let the checked button of an exclusive pair be unchecked directly, so the switch is
// made by whichever call passes true. The number and unit can be edited only for a time span.
void ClientBillingManualDlg::setValidForTimeSpan(bool timeSpan) {
  thisJobOnly_->setChecked(!timeSpan);
  validFor_->setChecked(timeSpan);
  number_->setEnabled(timeSpan);
  unit_->setEnabled(timeSpan);
}

void ClientBillingManualDlg::warn(unsigned stringId, unsigned type) {
  boxes_.open(loadResourceString(stringId), loadResourceString(ids::kStringProductName), type, [](int) {});
}

// The widgets are read here and captured by value, because the first callback runs on the worker,
// where widgets must not be touched. The validity is built in any case; validateCode drops it for
// a code of this job only.
void ClientBillingManualDlg::onOk() {
  const std::u16string code = code_->currentText().toStdU16String();
  const bool thisJobOnly = thisJobOnly_->isChecked();
  const std::u16string validity =
      validityText(number_->text().toStdU16String(), unit_->currentText().toStdU16String());
  auto requestDone = std::make_shared<bool>(false);
  worker_.run(
      [this, code, thisJobOnly, validity, requestDone] {
        *requestDone = billing_->validateCode(code, thisJobOnly, validity, setup_.reference);
      },
      [this, requestDone] { onValidated(*requestDone); });
}

// A failed request warns and leaves the fields alone. Otherwise the server's code and message are
// shown, whether the code is valid or not; an invalid one returns the focus to the code field for
// another try.
void ClientBillingManualDlg::onValidated(bool requestDone) {
  if (!requestDone) return warn(ids::kStringValidationFailed, MB_ICONWARNING);
  bool valid = false;
  std::u16string message, code;
  billing_->getValidation(valid, message, code);
  code_->setEditText(toQString(code));
  messageLine_->setText(toQString(message));
  if (!valid) return code_->setFocus();
  // Kept so that onCommitted remembers the code as the server returned it, without reading the
  // edit field again.
  lastValidatedCode_ = code;
  auto committed = std::make_shared<bool>(false);
  // This run starts inside the finish callback of the previous one, so the worker must accept a
  // new run at that point.
  worker_.run([this, committed] { *committed = billing_->setJobCode(setup_.reference); },
              [this, committed] { onCommitted(*committed); });
}

// A code joins the recent ones only after a successful commit; the dialog closes either way.
void ClientBillingManualDlg::onCommitted(bool requestDone) {
  if (requestDone)
    rememberBillingCode(lastValidatedCode_);
  else
    warn(ids::kStringSetCodeFailed, MB_ICONWARNING);
  done(QDialog::Accepted);
}

void ClientBillingManualDlg::onCancel() {
  auto cancelled = std::make_shared<bool>(false);
  worker_.run([this, cancelled] { *cancelled = billing_->cancelJobCode(setup_.reference); },
              [this, cancelled] {
                if (!*cancelled) warn(ids::kStringCancelFailed, MB_ICONWARNING);
                // done closes the dialog without passing through the reject override and its busy
                // test. A failed request does not keep the dialog open.
                done(QDialog::Rejected);
              });
}

void ClientBillingManualDlg::onHelp() {
  auto asked = std::make_shared<bool>(false);
  worker_.run([this, asked] { *asked = billing_->requestHelp(); },
              [this, asked] {
                if (!*asked) warn(ids::kStringHelpFailed, MB_OK);
              });
}

void ClientBillingManualDlg::onPicker() {
  // The picker gets the connection rather than billing_, so its pages open conversations of their
  // own and leave the validation held here untouched.
  auto* picker = new ClientBillingTabDlg(setup_.connection, boxes_, getClientBillingBrowse(), this);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  // The picks are read while the picker still exists, as Qt defers the deletion on close. A page
  // without a pick leaves the code field as it is.
  connect(picker, &QDialog::finished, this, [this, picker] {
    // A pick on the browse page wins over one on the search page.
    for (const auto& picked : {picker->searchPick(), picker->browsePick()})
      if (picked) code_->setEditText(toQString(*picked));
  });
  picker->open();
}

// Ignored while a request runs, because the worker's callbacks capture this dialog and still have
// to use it.
void ClientBillingManualDlg::reject() {
  if (!worker_.busy()) QDialog::reject();
}

}  // namespace velmora::client
