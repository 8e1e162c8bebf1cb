/*
 * Lets the user pick a printer for a waiting job and sends the choice, or a cancellation, to the
 * service. The rows are a copy of what the list holds for the queue, so onPrint looks the chosen
 * id up again before it builds the request. Both outcomes go through sendAndClose, which disables
 * the dialog, sends on a thread of its own and has the GUI thread close the dialog.
 * runRedundancyDialog holds the state's dialog lock for the whole run.
 */
#include "printer_choice_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/service_pipe_client.h"
#include "common/string_helpers.h"
#include "gui_dispatcher.h"
#include "message_boxes.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "widget_texts.h"

namespace velmora::client {
namespace {

// Keeps the id's bytes on the first cell of a row, apart from the text shown there.
constexpr int kQueueIdRole = Qt::UserRole;
constexpr char16_t kDocumentPlace[] = u"%PRINTJOB%";


// The document name in place of each %PRINTJOB%, inserted names not
// searched again.
QString withDocument(const std::u16string& text, const std::u16string& documentName) {
  // "Print %PRINTJOB%" with the document "a.txt" becomes "Print a.txt".
  return toQString(replaceAll(text, kDocumentPlace, documentName));
}

}  // namespace

void sendToServicePipe(const std::vector<uint8_t>& request) {
  uint8_t result = 0;
  sendPipeRequest(request.data(), static_cast<DWORD>(request.size()), &result, nullptr);
}

// The body uses documentName_, not the parameter, which has been moved from by then. The controls
// are created first because the layout, the signals and the rows all need them.
CredundancyDlg::CredundancyDlg(ClientRedundancyList& list, const RedundancyTexts& texts, MessageBoxes& messages,
                               ServicePipeSender send, std::u16string queueUuid, std::string jobUuid,
                               std::u16string documentName, QWidget* parent)
    : QDialog(parent),
      list_(list),
      messages_(messages),
      send_(std::move(send)),
      queueUuid_(std::move(queueUuid)),
      jobUuid_(std::move(jobUuid)),
      documentName_(std::move(documentName)) {
  setObjectName(QString::number(ids::kPrinterChoiceDialog));
  setWindowTitle(withDocument(texts.choiceTitle, documentName_));
  createControls(texts);
  createLayout();
  connectSignals();
  fillRows();
}

CredundancyDlg::~CredundancyDlg() {
  // The sending thread uses this object, so it must end before the members go. Destroying a
  // joinable std::thread would also end the process. The destructor therefore waits for a send
  // still under way.
  if (sender_.joinable()) sender_.join();
}

void CredundancyDlg::createControls(const RedundancyTexts& texts) {
  label_ = new QLabel(withDocument(texts.choiceLabel, documentName_), this);
  label_->setObjectName(QString::number(ids::kPrinterChoiceLabel));
  label_->setWordWrap(true);
  printers_ = new QTableWidget(0, 5, this);
  printers_->setObjectName(QString::number(ids::kPrinterChoiceList));
  printers_->setHorizontalHeaderLabels({resourceText(ids::kStringColumnName), resourceText(ids::kStringColumnLocation),
                                        resourceText(ids::kStringColumnModel), resourceText(ids::kStringColumnComment),
                                        resourceText(ids::kStringColumnQueueUuid)});
  printers_->setSelectionBehavior(QAbstractItemView::SelectRows);
  printers_->setSelectionMode(QAbstractItemView::SingleSelection);
  printers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  printers_->setShowGrid(true);
  printers_->verticalHeader()->hide();
  const int widths[] = {120, 120, 240, 168};
  // The four visible columns take 120 + 120 + 240 + 168 = 648 of the dialog's 700 pixels; the
  // fifth is hidden and needs no width.
  for (int column = 0; column < 4; ++column) printers_->setColumnWidth(column, widths[column]);
  printers_->setColumnHidden(4, true);  // the printer's queueId
  print_ = new QPushButton(resourceText(ids::kStringPrint), this);
  print_->setObjectName(QString::number(ids::kPrinterChoicePrint));
  print_->setDefault(true);
  cancel_ = new QPushButton(resourceText(ids::kStringCancel), this);
  cancel_->setObjectName(QString::number(ids::kPrinterChoiceCancel));
}

void CredundancyDlg::createLayout() {
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(print_);
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(label_, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(printers_, 1);
  resize(700, 460);
}

void CredundancyDlg::connectSignals() {
  connect(print_, &QPushButton::clicked, this, &CredundancyDlg::onPrint);
  connect(cancel_, &QPushButton::clicked, this, &CredundancyDlg::onCancel);
  // The double click has already selected its row, so onPrint can read the selection and needs no
  // cell position.
  connect(printers_, &QTableWidget::cellDoubleClicked, this, &CredundancyDlg::onPrint);
}

void CredundancyDlg::fillRows() {
  // Emptied first, since onPrint calls this again to refresh the rows. The table owns the items
  // and deletes the old ones.
  printers_->setRowCount(0);
  for (const FollowPrintPrinter& printer : list_.printersForQueue(queueUuid_)) {
    const int row = printers_->rowCount();
    printers_->insertRow(row);
    const std::u16string texts[] = {printer.printerName, printer.printerLocation, printer.printerModel,
                                    printer.printerComment, utf8ToWide(printer.queueId)};
    for (int column = 0; column < 5; ++column)
      printers_->setItem(row, column, new QTableWidgetItem(toQString(texts[column])));
    // The id as the list keeps it, for the look-up.
    printers_->item(row, 0)->setData(kQueueIdRole, QByteArray::fromStdString(printer.queueId));
  }
}

void CredundancyDlg::onPrint() {
  // Single selection of whole rows means there is at most one entry here.
  const auto selected = printers_->selectionModel()->selectedRows();
  const std::u16string caption = loadResourceString(ids::kStringProductName);
  if (selected.isEmpty()) {
    messages_.open(loadResourceString(ids::kStringNoPrinterSelected), caption, 0, [](int) {});
    return;
  }
  // Read back from the role, not from the hidden column, whose text has been converted for
  // display.
  const std::string queueId = printers_->item(selected.first().row(), 0)->data(kQueueIdRole).toByteArray().toStdString();
  const auto target = list_.findPrinter(queueId);
  if (!target) {
    // The entry left the list while the dialog was open: the user chooses
    // again from what is there now.
    messages_.open(u"unexpected error getting redundancy list data", caption, 0, [](int) {});
    fillRows();
    return;
  }
  // The printer's data comes from the fresh look-up, so a change made to the entry since the rows
  // were filled is sent as it is now.
  sendAndClose(buildRedundancyPrintRequest({.jobUuid = jobUuid_,
                                            .queueId = utf8ToWide(queueId),
                                            .printerName = target->printerName,
                                            .printerIp = target->printerIp,
                                            .lprQueueName = target->printerLPRPort,
                                            .printerPort = target->printerNetPort}),
               QDialog::Accepted);
}

void CredundancyDlg::onCancel() {
  // Also protects sender_: assigning a new thread while the old one is still joinable would end
  // the process.
  if (!isEnabled()) return;  // the choice is on its way
  sendAndClose(buildRedundancyCancelRequest(jobUuid_), QDialog::Rejected);
}

void CredundancyDlg::sendAndClose(std::vector<uint8_t> request, int result) {
  // Done before the thread starts, so that no further click can begin a second send.
  setEnabled(false);
  QPointer<CredundancyDlg> self(this);
  sender_ = std::thread([this, self, request = std::move(request), result] {
    send_(request);
    // Widgets belong to the GUI thread, so done() is queued to it instead of being called from the
    // sending thread. The result passed along tells Accepted from Rejected.
    QMetaObject::invokeMethod(
        this, [self, result] { if (self) self->done(result); }, Qt::QueuedConnection);
  });
}

void runRedundancyDialog(GuiDispatcher& dispatcher, TrayClientState& state, ClientRedundancyList& list,
                         MessageBoxes& messages, const ServicePipeSender& send, const std::u16string& queueUuid,
                         const std::string& jobUuid, const std::u16string& documentName) {
  DialogLockHolder oneAtATime(state.dialogLock);
  // The list, the messages and the state are captured by reference and must outlive the dialog;
  // the ids, the document name and the sender are copied. The texts are read from the state when
  // the dialog is created.
  runDialog(dispatcher, [&list, &messages, &state, send, queueUuid, jobUuid, documentName] {
    return new CredundancyDlg(list, state.redundancyTexts, messages, send, queueUuid, jobUuid, documentName);
  });
}

}  // namespace velmora::client
