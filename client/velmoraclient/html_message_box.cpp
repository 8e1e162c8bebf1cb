/*
 * Builds a message box from a type number and a text, and turns the button clicked into the
 * numeric answer. The constructor makes all five buttons and the page, then lays out those the
 * type asks for, then connects them; each step uses the widgets of the one before. Clicks and
 * closing both end in onButton, which stores the answer and finishes the dialog with it. Links are
 * handed to the URL opener, and key events are swallowed.
 */
#include "html_message_box.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>

#include "resource_ids.h"
#include "resource_strings.h"
#include "widget_texts.h"

namespace velmora::client {
namespace {

// A page that loads nothing: no image, style sheet or frame, wherever it
// points.
class InertBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  // Qt asks here for whatever the page refers to; the page's own text comes through setHtml and is
  // not affected.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// A lone "<" is not enough: "a < b" stays plain text, while "<b>x</b>" and "x<br/>" count as HTML.
bool looksLikeHtml(const QString& text) { return text.contains('<') && (text.contains("/>") || text.contains("</")); }

CHtmlMsgBox::Icon iconOf(unsigned type) {
  // Only bits 4-7 count: 0x34 gives 0x30, a warning, and its low 4 picks Yes and No in
  // createLayout.
  switch (type & 0xF0) {
    case 0x10:
      return CHtmlMsgBox::kError;
    case 0x20:
      return CHtmlMsgBox::kQuestion;
    case 0x30:
      return CHtmlMsgBox::kWarning;
    default:
      return CHtmlMsgBox::kInformation;
  }
}

QStyle::StandardPixmap pixmapOf(CHtmlMsgBox::Icon icon) {
  switch (icon) {
    case CHtmlMsgBox::kError:
      return QStyle::SP_MessageBoxCritical;
    case CHtmlMsgBox::kQuestion:
      return QStyle::SP_MessageBoxQuestion;
    case CHtmlMsgBox::kWarning:
      return QStyle::SP_MessageBoxWarning;
    case CHtmlMsgBox::kInformation:
      break;
  }
  return QStyle::SP_MessageBoxInformation;
}

// Cancel and any unknown id share the default, so an unexpected button can never count as consent.
int answerOf(int buttonId) {
  switch (buttonId) {
    case ids::kButtonOk:
      return 1;
    case ids::kButtonYes:
      return 6;
    case ids::kButtonNo:
      return 7;
    case ids::kButtonRetry:
      return 4;
    default:
      return 2;
  }
}

}  // namespace

QString messageBodyHtml(const QString& text) {
  // Line feeds in HTML are left alone, since there they are mere white space: "a\nb" becomes
  // "a<br>b", but "<b>a</b>\nb" keeps its line feed.
  if (!looksLikeHtml(text) && text.contains('\n')) return QString(text).replace('\n', "<br>");
  // Every link stays in this box: none may ask for a window of its own.
  QString html = text;
  // Renaming the attribute makes it one that Qt does not know, and the rest of the link stays as
  // it was.
  for (const char* target : {" target=", " TARGET=", " target =", " TARGET ="}) html.replace(target, " x-target=");
  return html;
}

CHtmlMsgBox::CHtmlMsgBox(const std::u16string& text, const std::u16string& caption, unsigned type,
                         IUrlOpener& urlOpener, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      text_(toQString(text)),
      type_(type),
      urlOpener_(urlOpener),
      icon_(iconOf(type)) {
  setObjectName(QString::number(ids::kHtmlMessageBox));
  setWindowTitle(toQString(caption));
  createControls();
  createLayout();
  connectSignals();
}

QPushButton* CHtmlMsgBox::newButton(int id, unsigned captionString) {
  auto* button = new QPushButton(toQString(loadResourceString(captionString)), this);
  // The object name carries the id; connectSignals reads it back as a number, so it must stay
  // purely numeric.
  button->setObjectName(QString::number(id));
  // Without this, QDialog could make any focused button the default one; createLayout chooses it
  // instead.
  button->setAutoDefault(false);
  return button;
}

void CHtmlMsgBox::createControls() {
  iconLabel_ = new QLabel(this);
  iconLabel_->setObjectName(QString::number(ids::kMessageIcon));
  iconLabel_->setPixmap(style()->standardIcon(pixmapOf(icon_)).pixmap(32, 32));
  page_ = new InertBrowser(this);
  page_->setObjectName(QString::number(ids::kMessageBody));
  // With links not opened by the page, a click only emits anchorClicked and the message stays in
  // view.
  page_->setOpenLinks(false);
  page_->setOpenExternalLinks(false);
  page_->setContextMenuPolicy(Qt::NoContextMenu);
  page_->setFrameShape(QFrame::NoFrame);
  page_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ok_ = newButton(ids::kButtonOk, ids::kStringOk);
  cancel_ = newButton(ids::kButtonCancel, ids::kStringCancel);
  yes_ = newButton(ids::kButtonYes, ids::kStringYes);
  no_ = newButton(ids::kButtonNo, ids::kStringNo);
  retry_ = newButton(ids::kButtonRetry, ids::kStringRetry);
  // Last, because it needs the page to exist.
  fillPage();
}

void CHtmlMsgBox::createLayout() {
  // Two places for buttons: the left one (OK, Yes, Retry) and the right one
  // (Cancel, No); a single OK takes the right-hand place.
  auto* layout = new QGridLayout(this);
  layout->addWidget(iconLabel_, 0, 0, Qt::AlignTop);
  layout->addWidget(page_, 0, 1, 1, 3);
  layout->setColumnStretch(1, 1);
  const unsigned buttons = type_ & 0x0F;
  QPushButton* focus = nullptr;
  auto place = [&](QPushButton* left, QPushButton* right) {
    // All five buttons are children of the box, so those without a place must be hidden or they
    // would show outside the layout.
    for (QPushButton* b : {ok_, cancel_, yes_, no_, retry_}) b->setVisible(b == left || b == right);
    if (left) layout->addWidget(left, 1, 2);
    if (right) layout->addWidget(right, 1, 3);
    // The left button is the default where there is one: type 1 focuses OK, type 3 Yes, type 0 its
    // only button, OK on the right.
    focus = left ? left : right;
  };
  switch (buttons) {
    case 0:
      place(nullptr, ok_);
      break;
    case 1:
      place(ok_, cancel_);
      break;
    case 2:
    case 5:
      // When the Retry caption cannot be had, Cancel stands alone and takes the focus, rather than
      // beside a blank button.
      place(retry_->text().isEmpty() ? nullptr : retry_, cancel_);
      break;
    case 3:
    case 4:
      place(yes_, no_);
      break;
    default:
      // Any other set: every button where the template puts it.
      layout->addWidget(ok_, 1, 2);
      layout->addWidget(yes_, 1, 2);
      layout->addWidget(retry_, 1, 2);
      layout->addWidget(cancel_, 1, 3);
      layout->addWidget(no_, 1, 3);
      focus = ok_;
      break;
  }
  if (focus) {
    focus->setDefault(true);
    focus->setFocus();
  }
}

void CHtmlMsgBox::connectSignals() {
  for (QPushButton* b : {ok_, cancel_, yes_, no_, retry_}) {
    const int id = b->objectName().toInt();
    connect(b, &QPushButton::clicked, this, [this, id] { onButton(id); });
  }
  connect(page_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { openVettedUrl(urlOpener_, url); });
  // Keys go nowhere: the page is read and the buttons clicked.
  installEventFilter(this);
  // Reaches only the widgets that exist now, the page's inner ones included, so a child added
  // later would still receive keys.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CHtmlMsgBox::fillPage() {
  const QColor face = palette().color(QPalette::Button);
  // Two hex digits per channel: a face colour of 240, 240, 240 gives #f0f0f0, so the page blends
  // into the box.
  const QString background = QString::asprintf("#%.2x%.2x%.2x", face.red(), face.green(), face.blue());
  // Both values go in with one arg call, so a "%1" inside the message is not taken for a
  // placeholder.
  page_->setHtml(QString("<body id=\"CHtmlMsgBox\" style=\"font-family: sans-serif; font-size: 13px; "
                         "background-color: %1\"><div id=\"velmora-message\">%2</div></body>")
                     .arg(background, messageBodyHtml(text_)));
  // The box grows with its text, within reason.
  page_->document()->setTextWidth(420);
  const QSizeF size = page_->document()->size();
  // A text 100 high gives a minimum of 115; one of 590 would give 605 and is held at 600, the page
  // scrolling beyond that.
  page_->setMinimumSize(static_cast<int>(size.width()) + 4, std::min(static_cast<int>(size.height()) + 15, 600));
}

void CHtmlMsgBox::onButton(int id) {
  answer_ = answerOf(id);
  // The answer is also the dialog's result, so a handler of finished gets 1, 2, 4, 6 or 7, not
  // just accepted or rejected.
  done(answer_);
}

bool CHtmlMsgBox::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // Returning true ends the event here, so Escape does not close the box and Enter does not
    // press the default button.
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
      return true;
    default:
      return QDialog::eventFilter(watched, event);
  }
}

}  // namespace velmora::client
