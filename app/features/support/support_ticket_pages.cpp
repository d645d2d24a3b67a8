/*
 * Runs the support flow: a paged ticket list, a form for a new question with up to three
 * screenshots, a conversation with a reply box, and tiles that fetch attachments. The pages start
 * coroutines through launch, store the outcome in their fields and redraw from those fields. After
 * an await they check that they still exist, and the loads also compare a generation number, so a
 * late answer to an older request is dropped. A question that was sent replaces the form with its
 * conversation, and completing a route opened from the list reloads the list.
 */
#include "app/features/support/support_ticket_pages.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/image_decode.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/support/support_service.h"
#include "app/features/support/support_shared.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

// These code points lie in Unicode's private use area, so they have a meaning only in the icon
// font and must not be put into ordinary text.
constexpr char32_t kPlusGlyph = 0xE13D;
constexpr char32_t kRefreshGlyph = 0xE145;
constexpr char32_t kChevronGlyph = 0xE06F;
constexpr char32_t kCloseGlyph = 0xE1B2;
constexpr char32_t kImageGlyph = 0xE0F6;
const QString kTag = QStringLiteral("[support]");

// A screenshot's 64 x 64 thumbnail, decoded off the UI thread (a screenshot is a large picture).
QCoro::Task<void> showThumbnail(QPointer<QLabel> thumb, QByteArray bytes) {
  const QImage image = co_await decodePicture(bytes, QSize(64, 64));
  // The label may have been removed while the decode ran, and a picture that cannot be decoded
  // leaves it blank.
  if (thumb && !image.isNull()) thumb->setPixmap(QPixmap::fromImage(image));
}

void clearLayout(QWidget* host) {
  // The host must have a layout. Taking item 0 moves the rest forward, so the loop ends when
  // takeAt finds nothing and returns null.
  while (QLayoutItem* item = host->layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once; deleted later, since a click on it may be what rebuilds.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A taken item no longer belongs to the layout and must be freed here; deleting it does not
    // delete its widget.
    delete item;
  }
}

QLabel* wrapped(const QString& text, QWidget* parent, const QString& name = {}) {
  auto* label = new QLabel(text, parent);
  // Subjects, titles and messages come from people and the server: shown as typed, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QLabel* errorLabel(const QString& text, QWidget* parent, const QString& name) {
  QLabel* label = wrapped(text, parent, name);
  labels::setTextColor(label, themeOf(parent).colors.error);
  return label;
}

QToolButton* refreshAction(QWidget* parent, const QString& tooltip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QStringLiteral("support-refresh"));
  b->setIcon(AppIcon::icon(kRefreshGlyph));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  return b;
}

}  // namespace

// ---- ticket list -------------------------------------------------------------------------

SupportTicketsPage::SupportTicketsPage(SupportService& service, AuthSessionController& session, FileDialogs* dialogs,
                                       QWidget* parent)
    : QWidget(parent), service_(service), session_(session), dialogs_(dialogs) {
  setObjectName(QStringLiteral("support-tickets-page"));
  const SupportCopy copy(this);
  AppBar* bar = support_ui::pageFrame(this, copy.tickets(), &host_);
  QToolButton* refresh = refreshAction(bar, copy.refresh());
  bar->addAction(refresh);
  connect(refresh, &QToolButton::clicked, this, [this] { reload(); });
  // Comes last because it reaches rebuild(), which puts the body into host_, and pageFrame had to
  // set that first.
  reload(0);
}

void SupportTicketsPage::reload(std::optional<int> offset) {
  // Without an offset the current page is loaded again, as the refresh button and Retry need.
  if (offset) offset_ = *offset;
  loading_ = true;
  // The number is raised before the load starts, so a load still running holds an older one. If
  // Next is pressed twice after the first load, loads 2 and 3 run and only the answer of 3 is
  // shown.
  launch(load(++generation_, offset_), kTag);
  // tickets_ is not cleared, so the previous result stays on screen until the new answer arrives.
  rebuild();
}

QCoro::Task<void> SupportTicketsPage::load(int generation, int offset) {
  QPointer<SupportTicketsPage> self(this);
  // Stays without a value when the request throws, which tells a failure apart from an answer with
  // no tickets.
  std::optional<QList<SupportTicket>> tickets;
  try {
    tickets = co_await service_.loadTickets(offset);
  } catch (const std::exception&) {
  }
  // The existence check must come first, because generation_ is itself a member of the page.
  if (!self || generation != generation_) co_return;
  loading_ = false;
  failed_ = !tickets;
  tickets_ = std::move(tickets);
  rebuild();
}

void SupportTicketsPage::rebuild() {
  const SupportCopy copy(this);
  if (!body_) {
    // Made once; a load updates the rows in place.
    auto* body = new SupportBody(host_);
    body->setObjectName(QStringLiteral("support-tickets-body"));
    host_->layout()->addWidget(body);
    QPushButton* create = support_ui::button(copy.create(), support_ui::filled, body, QStringLiteral("support-create"),
                                             kPlusGlyph);
    body->add(create);
    body->column()->setAlignment(create, Qt::AlignLeft);
    connect(create, &QPushButton::clicked, this, [this] {
      Navigator* navigator = Navigator::maybeOf(this);
      if (!navigator) return;
      // The builder gets pointers to these objects and not the page, since the scope may call it
      // again at a later time. The service, session and dialogs must therefore outlive the route.
      SupportService* s = &service_;
      AuthSessionController* a = &session_;
      FileDialogs* d = dialogs_;
      Route* route = navigator->pushRoute(
          new SupportScope(session_, [s, a, d](QWidget* scope) { return new NewSupportTicketPage(*s, *a, d, scope); }));
      // Goes back to offset 0 whatever page was open. With this page as the context, the
      // connection ends when the page is destroyed.
      if (route) connect(route, &Route::completed, this, [this] { reload(0); });
    });
    error_ = new SupportError([this] { reload(); }, body);
    body->add(error_);
    busy_ = support_ui::busyBar(body);
    body->add(busy_);
    empty_ = wrapped(copy.pick(u"No questions yet.", u"暂无工单。"), body, QStringLiteral("support-no-tickets"));
    body->add(empty_);
    auto* list = new QWidget(body);
    list->setObjectName(QStringLiteral("support-ticket-list"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(body->column()->spacing());
    rows_ = new KeyedRows(column, 0, list);
    list_ = list;
    body->add(list);
    auto* pager = new QWidget(body);
    auto* row = new QHBoxLayout(pager);
    row->setContentsMargins(0, 0, 0, 0);
    previous_ = support_ui::button(copy.pick(u"Previous", u"上一页"), support_ui::outlined, pager,
                                   QStringLiteral("support-previous"));
    next_ = support_ui::button(copy.pick(u"Next", u"下一页"), support_ui::outlined, pager, QStringLiteral("support-next"));
    // Held at zero, so an offset smaller than one page still leads to the first page and not to a
    // negative offset.
    connect(previous_, &QPushButton::clicked, this, [this] { reload(std::max(0, offset_ - kPageSize)); });
    connect(next_, &QPushButton::clicked, this, [this] { reload(offset_ + kPageSize); });
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addStretch(1);
    pager_ = pager;
    body->add(pager);
    body_ = body;
  }
  // Exactly one of three states holds: failed shows the error card, no answer yet shows the busy
  // bar, and an answer shows list and pager, even if the list is empty.
  const bool listed = !failed_ && tickets_.has_value();
  error_->setVisible(failed_);
  busy_->setVisible(!failed_ && !tickets_);
  empty_->setVisible(listed && tickets_->isEmpty());
  list_->setVisible(listed);
  pager_->setVisible(listed);
  QStringList keys;
  QHash<QString, SupportTicket> byId;
  if (listed) {
    for (const SupportTicket& ticket : *tickets_) {
      // Row keys must be unique, so the first ticket with an id wins and a repeat is skipped.
      if (byId.contains(ticket.id)) continue;
      keys.append(ticket.id);
      byId.insert(ticket.id, ticket);
    }
  }
  const QColor muted = labels::mutedTextColor(themeOf(this).colors);
  // The first callback makes an empty row for a key and the second fills a row from the latest
  // answer. The second holds byId and copy by reference, so it must not be kept beyond this call.
  rows_->sync(
      keys,
      [this, muted](const QString& id) -> QWidget* {
        QVBoxLayout* column = nullptr;
        auto* card = new support_ui::TapCard(list_, &column, QStringLiteral("support-ticket-") + id);
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->addWidget(wrapped(QString(), card, QStringLiteral("title")));
        QLabel* sub = wrapped(QString(), card, QStringLiteral("subtitle"));
        labels::setTextColor(sub, muted);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        row->addWidget(labels::glyphLabel(kChevronGlyph, muted, 18));
        column->addLayout(row);
        // Holds the id and not the ticket, because the row can outlive the answer it was made
        // from.
        card->onTap = [this, id] {
          Route* route = openSupportTicket(this, service_, session_, id);
          // Loads the same page again on return, since a reply sent in the conversation may have
          // changed the ticket's status or last activity.
          if (route) connect(route, &Route::completed, this, [this] { reload(); });
        };
        return card;
      },
      [this, &byId, &copy](QWidget* card, const QString& id) {
        const SupportTicket& ticket = byId[id];
        if (auto* title = card->findChild<QLabel*>(QStringLiteral("title"))) title->setText(ticket.subject);
        if (auto* sub = card->findChild<QLabel*>(QStringLiteral("subtitle"))) {
          sub->setText(copy.status(ticket.status) + QStringLiteral(" · ") + copy.category(ticket.category) +
                       QLatin1Char('\n') + supportDate(this, ticket.lastActivity));
        }
      });
  if (listed) {
    previous_->setEnabled(offset_ > 0);
    // A full page is the only hint that more may follow. The size is that of the raw answer, not
    // of the unique keys, so a repeated id does not make a full page look short.
    next_->setEnabled(tickets_->size() == kPageSize && offset_ < kMaxOffset);
  }
}


// ---- new question -----------------------------------------------------------------------

NewSupportTicketPage::NewSupportTicketPage(SupportService& service, AuthSessionController& session,
                                           FileDialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      service_(service),
      session_(session),
      dialogs_(dialogs ? *dialogs : FileDialogs::system()),
      requestId_(newSupportRequestId()) {
  // The request id was made in the initialiser list, once per page: a retry from this form sends
  // the same id, while a newly opened form gets its own. Null dialogs mean the system's.
  setObjectName(QStringLiteral("support-new-ticket-page"));
  const SupportCopy copy(this);
  QWidget* host = nullptr;
  support_ui::pageFrame(this, copy.create(), &host);
  auto* body = new SupportBody(host);
  host->layout()->addWidget(body);

  categoryField_ = new ModalSelectField(body);
  categoryField_->setObjectName(QStringLiteral("support-category"));
  categoryField_->setLabel(copy.pick(u"Category", u"问题分类"));
  QList<ModalSelectOption> options;
  // These are the values handed to the service. SupportCopy::category has a label for the first
  // three and reaches "other" through its fallback, so a new value needs a branch there too.
  for (const char* value : {"account", "plans", "billing", "other"}) {
    const QString v = QString::fromLatin1(value);
    options.append(ModalSelectOption(v, copy.category(v)));
  }
  categoryField_->setOptions(options);
  categoryField_->setOnChanged([this](const QVariant& value) { chooseCategory(value.toString()); });
  body->add(categoryField_);
  categoryError_ = errorLabel(copy.pick(u"Select a category", u"请选择分类"), body, QStringLiteral("support-category-error"));
  categoryError_->hide();
  body->add(categoryError_);

  body->add(wrapped(copy.pick(u"Subject", u"标题"), body));
  subject_ = new QLineEdit(body);
  subject_->setObjectName(QStringLiteral("support-subject"));
  // The field itself holds input to 160 characters, pasted text included, so validate() has no
  // length to check.
  subject_->setMaxLength(160);
  body->add(subject_);
  subjectError_ = errorLabel(copy.pick(u"Required", u"请填写此项"), body, QStringLiteral("support-subject-error"));
  subjectError_->hide();
  body->add(subjectError_);

  body->add(wrapped(copy.pick(u"What happened?", u"问题经过"), body));
  description_ = new QPlainTextEdit(body);
  description_->setObjectName(QStringLiteral("support-description"));
  // Heights follow the font: with a line spacing of 18 px the editor is between 106 and 232 px
  // high, that is 5 or 12 lines plus 16.
  const int line = description_->fontMetrics().lineSpacing();
  description_->setMinimumHeight(line * 5 + 16);
  description_->setMaximumHeight(line * 12 + 16);
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = description_->toPlainText();
    // setPlainText emits textChanged again, so this slot re-enters once: 10003 units are cut to
    // 10000, and the second pass finds nothing to cut. The units are UTF-16, so an emoji outside
    // the basic plane counts as two.
    if (text.size() > 10000) description_->setPlainText(text.left(10000));
  });
  body->add(description_);
  descriptionError_ = errorLabel(copy.pick(u"Required", u"请填写此项"), body, QStringLiteral("support-description-error"));
  descriptionError_->hide();
  body->add(descriptionError_);

  body->add(wrapped(copy.pick(u"Do not include passwords, payment details or API keys. Redact sensitive information in screenshots.",
                              u"请勿填写密码、支付资料或 API 密钥；截图请先遮盖敏感信息。"),
                    body));
  // The caption stays empty here because it carries the screenshot count, which refresh() writes.
  add_ = support_ui::button(QString(), support_ui::outlined, body, QStringLiteral("support-add-screenshots"), kImageGlyph);
  connect(add_, &QPushButton::clicked, this, [this] { launch(pick(), kTag); });
  body->add(add_);
  body->column()->setAlignment(add_, Qt::AlignLeft);
  QLabel* hint = wrapped(copy.pick(u"PNG, JPEG or WebP. Up to 3 images, 10 MB and 12 million pixels each; images are resized before upload.",
                                   u"支持 PNG、JPEG、WebP，最多 3 张，单张不超过 10 MB 和 1200 万像素，上传前会压缩。"),
                         body);
  hint->setFont(themeOf(this).text.bodySmall.font(hint->font()));
  body->add(hint);
  pickBar_ = support_ui::busyBar(body);
  body->add(pickBar_);
  pickError_ = errorLabel(copy.pick(u"Could not add screenshots. Check the image type, size and count.",
                                    u"无法添加截图，请检查图片格式、大小和数量。"),
                          body, QStringLiteral("support-pick-error"));
  body->add(pickError_);
  shots_ = new QWidget(body);
  auto* shotColumn = new QVBoxLayout(shots_);
  shotColumn->setContentsMargins(0, 0, 0, 0);
  body->add(shots_);
  submitError_ = errorLabel(copy.writeFailed(), body, QStringLiteral("support-submit-error"));
  body->add(submitError_);
  submit_ = support_ui::button(QString(), support_ui::filled, body, QStringLiteral("support-submit"));
  connect(submit_, &QPushButton::clicked, this, [this] { launch(submit(), kTag); });
  body->add(submit_);
  // Must follow the creation of all the controls, since refresh() uses them unchecked. It also
  // hides the busy bar and the two error labels, which were created without hide().
  refresh();
}

void NewSupportTicketPage::chooseCategory(const QString& category) {
  // category_ has no value until a first choice is made, which is what validate() tests.
  category_ = category;
  categoryField_->setValue(category);
  categoryError_->hide();
}

void NewSupportTicketPage::refresh() {
  const SupportCopy copy(this);
  // Read once, so that all the controls below agree on whether the form is locked.
  const bool busy = isBusy();
  categoryField_->setEnabled(!busy);
  subject_->setEnabled(!busy);
  description_->setEnabled(!busy);
  const QString count = QString::number(screenshots_.size());
  // The outer QString turns the concatenation into a real string that the view parameter can point
  // to. It lives until the end of the statement, and pick() returns its own copy.
  add_->setText(copy.pick(QString(QStringLiteral("Add screenshots (") + count + QStringLiteral("/3)")),
                          QString(QStringLiteral("添加截图（") + count + QStringLiteral("/3）"))));
  // With three screenshots the button is off even when the form is idle; removing one brings it
  // back through refresh().
  add_->setEnabled(!busy && screenshots_.size() < 3);
  pickBar_->setVisible(picking_);
  pickError_->setVisible(pickFailed_);
  submitError_->setVisible(submitFailed_);
  submit_->setText(submitting_ ? copy.pick(u"Sending…", u"发送中…") : copy.pick(u"Submit question", u"提交问题"));
  submit_->setEnabled(!busy);
  rebuildShots();
}

void NewSupportTicketPage::rebuildShots() {
  const SupportCopy copy(this);
  // All rows are made again, which renews the indexes in their object names and click handlers
  // after a removal.
  clearLayout(shots_);
  for (int i = 0; i < screenshots_.size(); ++i) {
    const SupportScreenshot& shot = screenshots_[i];
    QVBoxLayout* column = nullptr;
    QFrame* card = support_ui::card(shots_, &column, QStringLiteral("support-screenshot-") + QString::number(i));
    auto* row = new QHBoxLayout;
    auto* thumb = new QLabel(card);
    thumb->setObjectName(QStringLiteral("thumbnail"));
    thumb->setFixedSize(64, 64);
    thumb->setAlignment(Qt::AlignCenter);
    // The coroutine takes its own copy of the bytes, so removing the screenshot from the list
    // during the decode does no harm to it.
    launch(showThumbnail(thumb, shot.bytes), kTag);
    row->addWidget(thumb);
    row->addWidget(wrapped(shot.name, card, QStringLiteral("name")), 1);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("support-remove-screenshot"));
    remove->setIcon(AppIcon::icon(kCloseGlyph));
    remove->setToolTip(copy.pick(u"Remove screenshot", u"删除截图"));
    remove->setEnabled(!isBusy());
    connect(remove, &QToolButton::clicked, this, [this, i] {
      // The index was fixed when the row was made, so it is checked against the present list.
      // refresh() then retires this very button, which works because clearLayout defers the
      // deletion.
      if (isBusy() || i >= screenshots_.size()) return;
      screenshots_.removeAt(i);
      refresh();
    });
    row->addWidget(remove);
    column->addLayout(row);
    shots_->layout()->addWidget(card);
  }
}

QCoro::Task<void> NewSupportTicketPage::pick() {
  if (isBusy()) co_return;
  QPointer<NewSupportTicketPage> self(this);
  // Set before the first await, so that the form is redrawn as locked before the file dialog
  // opens.
  picking_ = true;
  pickFailed_ = false;
  refresh();
  OpenFilesRequest request;
  request.filters = {FileFilter{QStringLiteral("Screenshots"),
                                {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                 QStringLiteral("*.webp")}}};
  request.multiple = true;
  bool failed = false;
  QList<SupportScreenshot> prepared;
  try {
    const QList<PickedFile> files = co_await dialogs_.openFiles(this, request);
    if (!self) co_return;
    // Counted before a file is read, and the whole pick is refused: with two screenshots present,
    // choosing two more makes four and adds neither.
    if (files.size() + screenshots_.size() > 3) throw FormatException(QStringLiteral("Too many screenshots"));
    for (const PickedFile& file : files) {
      QFile in(file.path);
      // The size on disk is checked before readAll, so an oversized file is not brought into
      // memory.
      if (QFileInfo(file.path).size() > support_detail::kMaxScreenshotFileBytes) {
        throw FormatException(QStringLiteral("Screenshot too large"));
      }
      if (!in.open(QIODevice::ReadOnly)) throw FormatException(QStringLiteral("Invalid screenshot"));
      const QByteArray bytes = in.readAll();
      // Closed before the await, so no file handle stays open while the picture is being prepared.
      in.close();
      // The base name only: a local path never reaches the server.
      const QString name = QFileInfo(file.path).fileName();
      SupportScreenshot shot = co_await prepareSupportScreenshot(name, bytes);
      if (!self) co_return;
      // Collected apart from screenshots_, which makes the pick all or nothing: if the second file
      // fails, the first is not added either.
      prepared.append(std::move(shot));
    }
  } catch (const std::exception&) {
    failed = true;
  }
  // An exception can come out of an await after the page is gone, so the check is needed again
  // before members are touched.
  if (!self) co_return;
  if (failed) {
    pickFailed_ = true;
  } else if (screenshots_.size() + prepared.size() <= 3) {
    // The count is tested again here against the list as it stands after the awaits. An empty pick
    // also lands here, adds nothing and leaves the earlier error cleared.
    screenshots_.append(prepared);
  } else {
    pickFailed_ = true;
  }
  // The returns after an await happen only when the page is gone, so a living page gets here and
  // unlocks.
  picking_ = false;
  refresh();
}

bool NewSupportTicketPage::validate() {
  // All three are worked out before the result is combined, so one press marks each empty field
  // and not just the first. Trimming serves the test alone; the field contents are not changed.
  const bool category = category_.has_value();
  const bool subject = !subject_->text().trimmed().isEmpty();
  const bool description = !description_->toPlainText().trimmed().isEmpty();
  categoryError_->setVisible(!category);
  subjectError_->setVisible(!subject);
  setFieldError(subject_, !subject);
  descriptionError_->setVisible(!description);
  setFieldError(description_, !description);
  return category && subject && description;
}

QCoro::Task<void> NewSupportTicketPage::submit() {
  if (isBusy()) co_return;
  if (!validate()) co_return;
  QPointer<NewSupportTicketPage> self(this);
  // Remembered before the await, to be compared with the session as it is when the answer comes.
  const QString identity = supportIdentity(session_);
  submitting_ = true;
  submitFailed_ = false;
  refresh();
  std::optional<QString> id;
  try {
    // category_ can be dereferenced because validate() has just passed. The texts go out as typed,
    // without the trimming used in the check.
    id = co_await service_.createTicket(*category_, subject_->text(), description_->toPlainText(), requestId_,
                                        screenshots_);
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  submitting_ = false;
  // Nothing in the form is cleared on failure, so the same texts, screenshots and request id are
  // there for the next try.
  if (!id) {
    submitFailed_ = true;
    refresh();
    co_return;
  }
  refresh();
  // The question was filed under the earlier identity, so its conversation is not opened once the
  // user or workspace has changed.
  if (supportIdentity(session_) != identity) co_return;
  // Replaces the form, so going back from the conversation does not return to a question that was
  // already sent. The page may be on its way out after this call, so nothing follows it.
  openSupportTicket(this, service_, session_, *id, true);
}

// ---- conversation -------------------------------------------------------------------------

SupportTicketPage::SupportTicketPage(SupportService& service, QString ticketId, QWidget* parent)
    : QWidget(parent), service_(service), ticketId_(std::move(ticketId)) {
  setObjectName(QStringLiteral("support-ticket-page"));
  const SupportCopy copy(this);
  AppBar* bar = support_ui::pageFrame(this, copy.tickets(), &host_);
  QToolButton* refresh = refreshAction(bar, copy.refresh());
  bar->addAction(refresh);
  connect(refresh, &QToolButton::clicked, this, [this] { refreshConversation(); });
  refreshConversation();
}

void SupportTicketPage::refreshConversation() {
  launch(load(++generation_), kTag);
  // The spinner is needed just before the first answer. loaded_ is not reset later, so a refresh
  // leaves the shown thread or error in place until its load ends.
  if (!loaded_) rebuild();
}

QCoro::Task<void> SupportTicketPage::load(int generation) {
  QPointer<SupportTicketPage> self(this);
  std::optional<SupportConversation> conversation;
  try {
    conversation = co_await service_.loadTicket(ticketId_);
  } catch (const std::exception&) {
  }
  if (!self || generation != generation_) co_return;
  loaded_ = true;
  // A failed reload also drops the conversation held so far, and rebuild() then shows the error
  // card in place of the thread.
  failed_ = !conversation;
  conversation_ = std::move(conversation);
  rebuild();
}

void SupportTicketPage::rebuild() {
  const SupportCopy copy(this);
  // Made anew only between waiting, failed and shown; a reload updates the shown thread in place,
  // so the reply being typed, the focus and the scroll position stay.
  const int phase = !loaded_ ? 0 : failed_ ? 1 : 2;
  // Example: a shown thread whose reload fails goes from 2 to 1 and loses its widgets; a
  // successful retry goes back to 2 and makes them anew. A reload from 2 to 2 skips this block.
  if (phase != phase_) {
    phase_ = phase;
    // The editor is about to be removed, so its text is saved first and put back when the thread
    // is next built.
    if (reply_) draft_ = reply_->toPlainText();
    clearLayout(host_);
    if (phase == 0) {
      auto* box = new QWidget(host_);
      auto* center = new QVBoxLayout(box);
      center->addWidget(new ProgressSpinner(32, box), 0, Qt::AlignCenter);
      host_->layout()->addWidget(box);
      return;
    }
    auto* body = new SupportBody(host_);
    body->setObjectName(QStringLiteral("support-ticket-body"));
    host_->layout()->addWidget(body);
    body_ = body;
    if (phase == 1) {
      body->add(new SupportError([this] { refreshConversation(); }, body));
      return;
    }
    const DrevikAppTheme& theme = themeOf(this);
    subject_ = wrapped(QString(), body, QStringLiteral("support-ticket-subject"));
    subject_->setFont(theme.text.headlineSmall.font(subject_->font()));
    body->add(subject_);
    status_ = wrapped(QString(), body, QStringLiteral("support-ticket-status"));
    body->add(status_);
    auto* thread = new QWidget(body);
    thread->setObjectName(QStringLiteral("support-thread"));
    auto* messages = new QVBoxLayout(thread);
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(body->column()->spacing());
    messages_ = new KeyedRows(messages, 0, thread);
    thread_ = thread;
    body->add(thread);
    auto* files = new QWidget(body);
    files->setObjectName(QStringLiteral("support-attachments"));
    auto* tiles = new QVBoxLayout(files);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(body->column()->spacing());
    attachments_ = new KeyedRows(tiles, 0, files);
    files_ = files;
    body->add(files);
    body->add(wrapped(copy.pick(u"Add a reply", u"补充回复"), body));
    auto* reply = new QPlainTextEdit(body);
    reply->setObjectName(QStringLiteral("support-reply"));
    reply->setAccessibleName(copy.pick(u"Add a reply", u"补充回复"));
    const int line = reply->fontMetrics().lineSpacing();
    reply->setMinimumHeight(line * 3 + 16);
    reply->setMaximumHeight(line * 8 + 16);
    // Filled before the length limit is connected, so restoring the draft does not run that slot.
    reply->setPlainText(draft_);
    // The editor is both sender and context, so the connection goes with it and cannot reach a
    // later editor.
    connect(reply, &QPlainTextEdit::textChanged, reply, [reply] {
      const QString text = reply->toPlainText();
      if (text.size() > 10000) reply->setPlainText(text.left(10000));
    });
    body->add(reply);
    reply_ = reply;
    sendError_ = errorLabel(copy.writeFailed(), body, QStringLiteral("support-send-error"));
    body->add(sendError_);
    sendButton_ = support_ui::button(QString(), support_ui::filled, body, QStringLiteral("support-send"));
    connect(sendButton_, &QPushButton::clicked, this, [this] { launch(this->send(), kTag); });
    body->add(sendButton_);
  }
  // Reached in the other phases when nothing changed, for instance a second failure in a row.
  // conversation_ has no value then, and the lines below dereference it.
  if (phase != 2) return;
  subject_->setText(conversation_->ticket.subject);
  status_->setText(copy.status(conversation_->ticket.status) + QStringLiteral(" · ") +
                   copy.category(conversation_->ticket.category));
  // Messages come in order and are never edited: one row per place in the thread.
  QStringList messageKeys;
  for (qsizetype i = 0; i < conversation_->messages.size(); ++i) {
    const SupportMessage& m = conversation_->messages[i];
    // The place comes first, so two messages with the same time still get different keys. The
    // first message from support at time T has the key "0|T|s", and one from the user at that
    // place has "0|T".
    messageKeys.append(QString::number(i) + QLatin1Char('|') + m.createdAt + (m.fromSupport ? QStringLiteral("|s") : QString()));
  }
  const QColor muted = labels::mutedTextColor(themeOf(this).colors);
  messages_->sync(
      messageKeys,
      [this, muted](const QString&) -> QWidget* {
        QVBoxLayout* column = nullptr;
        QFrame* card = support_ui::card(thread_, &column, QStringLiteral("support-message"));
        auto* head = new QHBoxLayout;
        head->addWidget(wrapped(QString(), card, QStringLiteral("author")));
        QLabel* date = wrapped(QString(), card, QStringLiteral("date"));
        labels::setTextColor(date, muted);
        head->addWidget(date, 1);
        column->addLayout(head);
        QLabel* text = wrapped(QString(), card, QStringLiteral("body"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
        return card;
      },
      [this, &copy](QWidget* card, const QString& key) {
        // Reads the part before the first bar, so "12|T|s" gives 12. The index is in range because
        // the keys were made from this same list just above.
        const SupportMessage& message = conversation_->messages[key.section(QLatin1Char('|'), 0, 0).toInt()];
        // The labels are found by the object names given in the callback above and used without a
        // null check, so the names must stay the same in both places.
        card->findChild<QLabel*>(QStringLiteral("author"))
            ->setText(message.fromSupport ? copy.pick(u"Vorlix Support", u"Vorlix 支持团队") : copy.pick(u"You", u"你"));
        card->findChild<QLabel*>(QStringLiteral("date"))->setText(supportDate(this, message.createdAt));
        auto* text = card->findChild<QLabel*>(QStringLiteral("body"));
        // Left alone when unchanged, so that a reload does not disturb a message the user is
        // selecting from.
        if (text->text() != message.body) text->setText(message.body);
      });
  QStringList attachmentKeys;
  for (const SupportAttachment& a : conversation_->attachments) {
    // The first attachment with an id sets its place among the tiles; in the map below, the last
    // one with that id supplies the data.
    if (!attachmentKeys.contains(a.id)) attachmentKeys.append(a.id);
  }
  QHash<QString, SupportAttachment> byId;
  for (const SupportAttachment& a : conversation_->attachments) byId.insert(a.id, a);
  // There is no update callback, as a tile loads and redraws itself. The maker reads byId by
  // reference and must not be kept beyond this call.
  attachments_->sync(attachmentKeys, [this, &byId](const QString& id) -> QWidget* {
    return new SupportAttachmentTile(service_, ticketId_, byId[id], files_);
  });
  files_->setVisible(!attachmentKeys.isEmpty());
  // A thread built while a reply is being sent has a fresh editor and button, so the sending state
  // must be applied to them here.
  updateSendState();
}

void SupportTicketPage::updateSendState() {
  const SupportCopy copy(this);
  // The checks matter because a send can finish while the error card is up and there is no editor
  // or button.
  if (reply_) reply_->setEnabled(!sending_);
  if (sendError_) sendError_->setVisible(sendFailed_);
  if (sendButton_) {
    sendButton_->setText(sending_ ? copy.pick(u"Sending…", u"发送中…") : copy.pick(u"Send reply", u"发送回复"));
    sendButton_->setEnabled(!sending_);
  }
}

QCoro::Task<void> SupportTicketPage::send() {
  // A second press during a send must not post the same reply twice.
  if (sending_ || !reply_) co_return;
  // Taken before the await, so what is sent does not depend on the editor, which may be rebuilt in
  // the meantime. It is sent untrimmed; a text of blanks alone is dropped without a message.
  const QString text = reply_->toPlainText();
  if (text.trimmed().isEmpty()) co_return;
  QPointer<SupportTicketPage> self(this);
  sending_ = true;
  sendFailed_ = false;
  // Locks the editor and hides the error of an earlier attempt before the request starts.
  updateSendState();
  bool ok = false;
  try {
    co_await service_.reply(ticketId_, text);
    ok = true;
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  sending_ = false;
  if (ok) {
    // Both places are cleared. If a failed reload removed the editor during the send, the text
    // sits in draft_ and would otherwise come back in the next editor.
    draft_.clear();
    if (reply_) reply_->clear();
    updateSendState();
    // The sent message is not added locally; it appears when the reloaded conversation arrives.
    refreshConversation();
  } else {
    // The editor keeps its text, so pressing send again repeats the same reply.
    sendFailed_ = true;
    updateSendState();
  }
}

// ---- attachment -------------------------------------------------------------------------

SupportAttachmentTile::SupportAttachmentTile(SupportService& service, QString ticketId, SupportAttachment attachment,
                                             QWidget* parent)
    : QWidget(parent), service_(service), ticketId_(std::move(ticketId)), attachment_(std::move(attachment)) {
  setObjectName(QStringLiteral("support-attachment-") + attachment_.id);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* column = nullptr;
  QFrame* card = support_ui::card(this, &column);
  outer->addWidget(card);
  column->addWidget(wrapped(attachment_.name, card, QStringLiteral("name")));
  area_ = new QWidget(card);
  auto* areaLayout = new QVBoxLayout(area_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area_);
  launch(load(++generation_), kTag);
  // Draws the busy bar for the load just started. area_ must have its layout by now, since both
  // rebuild() and clearLayout use it.
  rebuild();
}

QCoro::Task<void> SupportAttachmentTile::load(int generation) {
  QPointer<SupportAttachmentTile> self(this);
  std::optional<QByteArray> bytes;
  try {
    bytes = co_await service_.loadAttachment(ticketId_, attachment_.id);
  } catch (const std::exception&) {
  }
  // Checked once for each await: here after the download and again after the decode, as the tile
  // can go away or a newer load can start during either.
  if (!self || generation != generation_) co_return;
  QImage image;
  if (bytes) {
    const QByteArray encoded = *bytes;
    image = co_await decodePicture(encoded);
    if (!self || generation != self->generation_) co_return;
  }
  // Download and decode failures are kept apart: without bytes the tile has failed and offers
  // Retry, while bytes with a null image mean the picture could not be read.
  self->failed_ = !bytes;
  self->bytes_ = std::move(bytes);
  self->image_ = std::move(image);
  self->rebuild();
}

void SupportAttachmentTile::rebuild() {
  clearLayout(area_);
  if (failed_) {
    // Retry raises the generation and starts a load without redrawing, so this card stays until
    // that load ends in rebuild().
    area_->layout()->addWidget(new SupportError([this] { launch(load(++generation_), kTag); }, area_));
  } else if (!bytes_) {
    area_->layout()->addWidget(support_ui::busyBar(area_));
  } else {
    QImage image = image_;
    // The bytes arrived but gave no picture, so the text comes without a Retry button.
    if (image.isNull()) {
      area_->layout()->addWidget(wrapped(SupportCopy(this).failed(), area_, QStringLiteral("support-attachment-failed")));
    } else {
      auto* view = new FittedImage(std::move(image), area_);
      view->setObjectName(QStringLiteral("support-attachment-image"));
      view->setAccessibleName(attachment_.name);
      area_->layout()->addWidget(view);
    }
  }
}

FittedImage::FittedImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Without this flag the layout would not ask heightForWidth(), and the height would not follow
  // the width of the column.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int FittedImage::heightForWidth(int width) const {
  // Also guards the division below against a width of zero.
  if (image_.isNull() || image_.width() == 0) return 0;
  // Computed in double, so the product cannot overflow an int and the result is rounded: an 800 x
  // 600 image at width 400 needs a height of 300.
  return int(std::lround(double(width) * image_.height() / image_.width()));
}

// The width is that of the image, while the height is worked out for at most 600 px of width: a
// 1200 x 800 image hints 1200 x 400. The real height comes from heightForWidth() once the width is
// known.
QSize FittedImage::sizeHint() const { return QSize(image_.width(), heightForWidth(std::min(image_.width(), 600))); }

void FittedImage::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fits the image inside the widget with its proportions kept: 800 x 600 in a 500 x 300 widget
  // becomes 400 x 300.
  const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  // Centred across but aligned to the top; in that example the picture starts at x = 50 and y = 0.
  const QRect target(QPoint((width() - fitted.width()) / 2, 0), fitted);
  painter.drawImage(target, image_);
}

}  // namespace vorlix
