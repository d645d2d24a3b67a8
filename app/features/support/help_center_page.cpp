/*
 * Builds the help centre page, which offers searchable articles, how-to videos and routes to
 * support tickets, and the page that shows one article. The help page's constructor makes its
 * widgets with no text; retranslate() fills them, and the first show or setLanguage() runs load(),
 * which sets the help language and starts one fetch for articles and one for guides. Each fetch
 * leaves a list or a failure flag in the members, and the matching rebuild method turns that state
 * into a mode for prepareArea() and then into cards. Search text and category filter the articles
 * already held, without a new request. Generation counters make a late reply from an earlier
 * request harmless to newer state.
 */
#include "app/features/support/help_center_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/support/help_video_page.h"
#include "app/features/support/support_service.h"
#include "app/features/support/support_shared.h"
#include "app/features/support/support_ticket_pages.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

constexpr char32_t kSupportGlyph = 0xE117;  // message-square
constexpr char32_t kBookGlyph = 0xE05F;     // book-open
constexpr char32_t kForumGlyph = 0xE117;
constexpr char32_t kSearchGlyph = 0xE151;
constexpr char32_t kCloseGlyph = 0xE1B2;
constexpr char32_t kChevronGlyph = 0xE06F;
constexpr char32_t kPlayGlyph = 0xE13C;
const QString kTag = QStringLiteral("[help]");

// Takes item 0 until the layout runs out, so it also works on an empty layout. The host must
// already have a layout, because the pointer is used unchecked.
void clearLayout(QWidget* host) {
  while (QLayoutItem* item = host->layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once; deleted later, since a click on it may be what rebuilds.
      w->hide();
      // Detaching matters beyond the look: updateChips() walks the direct children of its host,
      // and chips still waiting for deletion would otherwise turn up there.
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands the item to the caller, and deleting a widget's item does not delete the
    // widget, so each needs its own cleanup.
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

// Selection shows in two places, the checked state and the button variant. updateChips() sets the
// same pair, so a change to one place belongs in the other too.
QPushButton* chip(const QString& text, bool selected, QWidget* parent, const QString& name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCheckable(true);
  b->setChecked(selected);
  // The selected filter reads as filled, the others as outlined.
  setButtonVariant(b, selected ? ButtonVariant::filled : ButtonVariant::outlined);
  b->setMinimumHeight(32);
  return b;
}

// A card row: optional leading glyph, title, summary and a chevron.
support_ui::TapCard* listCard(QWidget* parent, const QString& name, const QString& title, const QString& summary,
                              char32_t leading = 0) {
  QVBoxLayout* column = nullptr;
  auto* card = new support_ui::TapCard(parent, &column, name);
  auto* row = new QHBoxLayout;
  // Colours by role: the cards outlive a live theme switch.
  if (leading) row->addWidget(labels::glyphLabel(leading, &ColorRoles::primary, 22));
  auto* texts = new QVBoxLayout;
  // The names "title" and "summary" are how setCardTexts() finds these labels later. The rebuild
  // methods create cards with empty texts and rely on that lookup to fill them.
  QLabel* t = wrapped(title, card, QStringLiteral("title"));
  t->setFont(themeOf(parent).text.titleSmall.font(t->font()));
  texts->addWidget(t);
  QLabel* s = wrapped(summary, card, QStringLiteral("summary"));
  labels::setTextColor(s, &ColorRoles::onSurfaceVariant);
  texts->addWidget(s);
  // The stretch of 1 gives the texts the spare width, which keeps the chevron at the far edge.
  row->addLayout(texts, 1);
  row->addWidget(labels::glyphLabel(kChevronGlyph, &ColorRoles::onSurfaceVariant, 18));
  column->addLayout(row);
  return card;
}

}  // namespace

namespace help_detail {

// Any code other than "zh" gets the English list. A chip's position here becomes part of its
// object name, so "Invoice" at index 3 is "help-quick-3".
QStringList quickSearches(const QString& language) {
  if (language == QLatin1String("zh")) {
    return {QStringLiteral("注册"), QStringLiteral("验证邮件"), QStringLiteral("积分未到账"), QStringLiteral("账单"),
            QStringLiteral("联系支持")};
  }
  return {QStringLiteral("Sign up"), QStringLiteral("Verification email"), QStringLiteral("Missing credits"),
          QStringLiteral("Invoice"), QStringLiteral("Contact support")};
}

QString updatedLine(const QDateTime& at, const QString& language) {
  const bool zh = language == QLatin1String("zh");
  const QLocale locale(zh ? QLocale::Chinese : QLocale::English, zh ? QLocale::China : QLocale::UnitedStates);
  // The time is converted to local before the date is taken, so the day can differ from the stored
  // one: 23:30 UTC on 1 March reads as 2 March in a UTC+8 zone.
  return (zh ? QStringLiteral("更新于") : QStringLiteral("Updated")) + QLatin1Char(' ') +
         locale.toString(at.toLocalTime().date(), QLocale::LongFormat);
}

}  // namespace help_detail

// The service and session are kept as references and must outlive the page. No language is chosen
// and nothing is fetched here; that waits for load().
HelpCenterPage::HelpCenterPage(std::function<void()> onOpenDocs, std::function<void()> onOpenServiceActivation,
                               SupportService& service, AuthSessionController& session, FileDialogs* dialogs,
                               QWidget* parent)
    : QWidget(parent),
      onOpenDocs_(std::move(onOpenDocs)),
      onOpenServiceActivation_(std::move(onOpenServiceActivation)),
      service_(service),
      session_(session),
      dialogs_(dialogs) {
  setObjectName(QStringLiteral("help-center-page"));
  QWidget* host = nullptr;
  bar_ = support_ui::pageFrame(this, QString(), &host);
  auto* body = new SupportBody(host);
  body->setObjectName(QStringLiteral("help-center-body"));
  host->layout()->addWidget(body);

  intro_ = wrapped(QString(), body, QStringLiteral("help-intro"));
  body->add(intro_);
  auto* buttons = new QWidget(body);
  auto* flow = new FlowLayout(buttons);
  contact_ = support_ui::button(QString(), support_ui::filled, buttons, QStringLiteral("help-contact"), kSupportGlyph);
  docs_ = support_ui::button(QString(), support_ui::outlined, buttons, QStringLiteral("help-docs"), kBookGlyph);
  mine_ = support_ui::button(QString(), support_ui::outlined, buttons, QStringLiteral("help-my-questions"), kForumGlyph);
  flow->addWidget(contact_);
  flow->addWidget(docs_);
  flow->addWidget(mine_);
  connect(contact_, &QPushButton::clicked, this, [this] { tickets(true); });
  connect(docs_, &QPushButton::clicked, this, [this] {
    if (onOpenDocs_) onOpenDocs_();
  });
  connect(mine_, &QPushButton::clicked, this, [this] { tickets(false); });
  body->add(buttons);

  languageField_ = new ModalSelectField(body);
  languageField_->setObjectName(QStringLiteral("help-language"));
  // The option values are the language codes that load() compares and stores, so they have to stay
  // "zh" and "en" even if the labels change.
  languageField_->setOptions({ModalSelectOption(QStringLiteral("zh"), QStringLiteral("中文")),
                              ModalSelectOption(QStringLiteral("en"), QStringLiteral("English"))});
  languageField_->setOnChanged([this](const QVariant& value) { setLanguage(value.toString()); });
  body->add(languageField_);

  searchLabel_ = wrapped(QString(), body);
  body->add(searchLabel_);
  auto* searchRow = new QWidget(body);
  auto* row = new QHBoxLayout(searchRow);
  row->setContentsMargins(0, 0, 0, 0);
  search_ = new QLineEdit(searchRow);
  search_->setObjectName(QStringLiteral("help-search"));
  // The limit is repeated as text in the two counter strings below; change all three together.
  // QLineEdit also cuts text set from code to this length.
  search_->setMaxLength(160);
  search_->addAction(AppIcon::icon(kSearchGlyph), QLineEdit::LeadingPosition);
  QAction* clear = search_->addAction(AppIcon::icon(kCloseGlyph), QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("help-search-clear"));
  connect(clear, &QAction::triggered, search_, &QLineEdit::clear);
  row->addWidget(search_, 1);
  counter_ = new QLabel(searchRow);
  counter_->setObjectName(QStringLiteral("help-search-counter"));
  counter_->setTextFormat(Qt::PlainText);
  row->addWidget(counter_);
  // textChanged fires for typing, for the clear action and for setText() from a quick chip, so all
  // three update the counter and filter through here. size() counts UTF-16 units, so many emoji
  // add 2 to the counter.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    counter_->setText(QString::number(text.size()) + QStringLiteral("/160"));
    rebuildArticles();
  });
  // An untouched field has sent no textChanged yet, so the starting count is written by hand.
  counter_->setText(QStringLiteral("0/160"));
  body->add(searchRow);

  quickChips_ = new QWidget(body);
  // The layout has to be in place before retranslate() runs, since rebuildChips() clears and fills
  // the chips through layout().
  new FlowLayout(quickChips_);
  body->add(quickChips_);
  categoryChips_ = new QWidget(body);
  new FlowLayout(categoryChips_);
  body->add(categoryChips_);

  guidesHeading_ = wrapped(QString(), body, QStringLiteral("help-guides-heading"));
  body->add(guidesHeading_);
  guidesArea_ = new QWidget(body);
  guidesArea_->setObjectName(QStringLiteral("help-guides"));
  (new QVBoxLayout(guidesArea_))->setContentsMargins(0, 0, 0, 0);
  body->add(guidesArea_);
  articlesHeading_ = wrapped(QString(), body, QStringLiteral("help-articles-heading"));
  body->add(articlesHeading_);
  articlesArea_ = new QWidget(body);
  articlesArea_->setObjectName(QStringLiteral("help-articles"));
  (new QVBoxLayout(articlesArea_))->setContentsMargins(0, 0, 0, 0);
  body->add(articlesArea_);
  // Must come last: it writes to the widgets made above. With language_ still unset, both areas
  // end up in mode "none" and stay empty.
  retranslate();
}

// Show events repeat whenever the page is hidden and shown again, so the unset language_ is what
// limits this to one load. A setLanguage() call before the first show fills it too, and the app's
// language is then not consulted.
void HelpCenterPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first placement fixes the help language from the app's; later app changes do not.
  if (!language_) load(strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"));
}

void HelpCenterPage::setLanguage(const QString& language) { load(language); }

// language_ is stored first because retranslate() and both reloads read it. The lists already held
// are not dropped, so after a switch the old cards stay up, without a busy bar, until the new
// reply arrives.
void HelpCenterPage::load(const QString& language) {
  language_ = language;
  // The page's texts and dates are in the help language, whatever the app's: its locale says so.
  const bool zh = language == QLatin1String("zh");
  setLocale(QLocale(zh ? QLocale::Chinese : QLocale::English, zh ? QLocale::China : QLocale::UnitedStates));
  retranslate();
  reloadArticles();
  reloadGuides();
}

void HelpCenterPage::reloadArticles() {
  // Raising the counter outdates any request still running. If "zh" went out as 1 and "en" then as
  // 2, a late reply to 1 no longer equals the counter and is dropped, whatever order the replies
  // come in.
  launch(fetchArticles(++articlesGeneration_, language_.value_or(QStringLiteral("en"))), kTag);
}

void HelpCenterPage::reloadGuides() {
  // Guides have their own counter, so retrying them does not discard an article request in
  // progress.
  launch(fetchGuides(++guidesGeneration_, language_.value_or(QStringLiteral("en"))), kTag);
}

// The parameters are taken by value because the coroutine outlives the call that started it; a
// reference could dangle after the first suspension.
QCoro::Task<void> HelpCenterPage::fetchArticles(int generation, QString language) {
  // The page can be destroyed while the request is awaited. After the wait, no member may be
  // touched until this pointer has been checked.
  QPointer<HelpCenterPage> self(this);
  std::optional<QList<HelpArticle>> articles;
  // An exception leaves the optional empty, which is what marks a failure below. An empty list is
  // still a value and counts as success.
  try {
    articles = co_await service_.loadArticles(language);
  } catch (const std::exception&) {
  }
  // The order matters: self is tested first, so the member counter is not read through a destroyed
  // page.
  if (!self || generation != articlesGeneration_) co_return;
  // After a reply exactly one holds: articles_ has a value or articlesFailed_ is true. A failure
  // therefore also drops the previous list, and a success clears an earlier failure.
  articlesFailed_ = !articles;
  articles_ = std::move(articles);
  rebuildArticles();
}

// Follows the same steps as fetchArticles(), with the guides' own counter, list and failure flag,
// so either area can fail or finish without the other.
QCoro::Task<void> HelpCenterPage::fetchGuides(int generation, QString language) {
  QPointer<HelpCenterPage> self(this);
  std::optional<QList<HelpGuide>> guides;
  try {
    guides = co_await service_.loadGuides(language);
  } catch (const std::exception&) {
  }
  if (!self || generation != guidesGeneration_) co_return;
  guidesFailed_ = !guides;
  guides_ = std::move(guides);
  rebuildGuides();
}

// Opens the new-question form when create is true, otherwise the list of questions. Without a
// navigator above the page it does nothing.
void HelpCenterPage::tickets(bool create) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  // The builder given to the scope captures these pointers and not the page, so it does not depend
  // on this page still existing when it runs.
  SupportService* s = &service_;
  AuthSessionController* a = &session_;
  FileDialogs* d = dialogs_;
  auto* scope = new SupportScope(session_, [s, a, d, create](QWidget* parent) -> QWidget* {
    if (create) return new NewSupportTicketPage(*s, *a, d, parent);
    return new SupportTicketsPage(*s, *a, d, parent);
  });
  navigator->pushRoute(scope);
}

// Writes every fixed text again in the help language, or in the app's language while none is set,
// then rebuilds the chips and both areas because their content depends on the language too.
void HelpCenterPage::retranslate() {
  const SupportCopy copy(this, language_.value_or(strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en")));
  bar_->setTitle(copy.help());
  // The body and, below, the clear action have no member; they are found by the object names set
  // in the constructor. A mismatch would silently skip the text.
  if (auto* body = findChild<QWidget*>(QStringLiteral("help-center-body"))) body->setAccessibleName(copy.help());
  intro_->setText(copy.pick(u"Find answers and follow up with our support team.", u"查找使用帮助，或联系支持团队跟进问题。"));
  contact_->setText(copy.create());
  docs_->setText(copy.pick(u"Documentation", u"开发文档"));
  mine_->setText(copy.tickets());
  languageField_->setLabel(copy.pick(u"Article and video language", u"文章与视频语言"));
  if (language_) languageField_->setValue(*language_);
  searchLabel_->setText(copy.pick(u"Search help", u"搜索帮助"));
  search_->setPlaceholderText(copy.pick(u"Verification email or missing credits", u"验证邮件、积分未到账"));
  if (QAction* clear = search_->findChild<QAction*>(QStringLiteral("help-search-clear"))) {
    clear->setToolTip(copy.pick(u"Clear search", u"清空搜索"));
  }
  guidesHeading_->setText(copy.pick(u"How-to videos", u"操作视频"));
  guidesHeading_->setFont(themeOf(this).text.titleMedium.font(guidesHeading_->font()));
  articlesHeading_->setText(copy.pick(u"Help articles", u"帮助文章"));
  articlesHeading_->setFont(themeOf(this).text.titleMedium.font(articlesHeading_->font()));
  rebuildChips();
  rebuildGuides();
  rebuildArticles();
}

// Makes all chips anew, since their labels change with the language. The choice survives because
// category_ holds a code such as "billing", not the translated label.
void HelpCenterPage::rebuildChips() {
  const SupportCopy copy(this, language_.value_or(QStringLiteral("en")));
  clearLayout(quickChips_);
  const QStringList quick = help_detail::quickSearches(language_.value_or(QStringLiteral("en")));
  for (int i = 0; i < quick.size(); ++i) {
    QPushButton* b = chip(quick[i], false, quickChips_, QStringLiteral("help-quick-") + QString::number(i));
    // A quick search is a one-off action, not a lasting filter, so its chip must not toggle when
    // clicked.
    b->setCheckable(false);
    const QString text = quick[i];
    connect(b, &QPushButton::clicked, this, [this, text] {
      // The category is cleared before the text is set because setText() may filter at once
      // through textChanged, and it should already see the new category.
      category_.clear();
      updateChips();
      search_->setText(text);
      // Needed when the text does not change. With "Invoice" already in the field and the "plans"
      // filter on, pressing "Invoice" clears the filter but sends no textChanged, so the list
      // would keep the old filter.
      rebuildArticles();
    });
    quickChips_->layout()->addWidget(b);
  }
  clearLayout(categoryChips_);
  // The first value of each pair is the code compared with category_ and handed to
  // HelpArticle::matches(). The empty code stands for "All" and is also category_'s initial value.
  const QList<QPair<QString, QString>> filters{{QString(), copy.pick(u"All", u"全部")},
                                               {QStringLiteral("account"), copy.category(QStringLiteral("account"))},
                                               {QStringLiteral("plans"), copy.category(QStringLiteral("plans"))},
                                               {QStringLiteral("billing"), copy.category(QStringLiteral("billing"))}};
  for (const auto& [value, label] : filters) {
    QPushButton* b = chip(label, category_ == value, categoryChips_,
                          QStringLiteral("help-category-") + (value.isEmpty() ? QStringLiteral("all") : value));
    // updateChips() reads this property to learn which filter a chip stands for, so the label is
    // free to vary with the language.
    b->setProperty("vorlix.category", value);
    // The init-capture copies the code into the handler; a structured binding cannot be captured
    // by its plain name in C++17, and the local list is gone by the time of a click.
    connect(b, &QPushButton::clicked, this, [this, value = value] {
      category_ = value;
      updateChips();
      rebuildArticles();
    });
    categoryChips_->layout()->addWidget(b);
  }
}

// The chosen filter reads as filled, the others as outlined; the chips stay, so the one pressed
// keeps the keyboard.
void HelpCenterPage::updateChips() {
  for (QPushButton* b : categoryChips_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    const bool selected = b->property("vorlix.category").toString() == category_;
    // A click toggles a checkable button by itself, so pressing the selected chip again would
    // uncheck it. Setting the state from category_ puts it back, and setChecked() does not send
    // clicked, so no handler runs again.
    b->setChecked(selected);
    setButtonVariant(b, selected ? ButtonVariant::filled : ButtonVariant::outlined);
  }
}

// An area shows a failure, a busy bar or its list; only a change between them makes it again.
// The list keeps its cards by key.
KeyedRows* HelpCenterPage::prepareArea(QWidget* area, const QString& mode, QString& shownMode, KeyedRows*& rows,
                                       std::function<void()> retry) {
  // Returns the rows in "list" mode and null in the others, which callers take as nothing more to
  // draw. Going from "busy" to "list" removes the bar and creates rows; "list" to "list" returns
  // the same rows for syncing. A repeated "failed" keeps the existing error widget and its first
  // retry callback.
  if (mode == shownMode && (mode != QLatin1String("list") || rows)) return rows;
  shownMode = mode;
  delete rows;
  // rows and shownMode are references to the page's members, so this clears guideRows_ or
  // articleRows_ itself and leaves no dangling pointer for the next call.
  rows = nullptr;
  clearLayout(area);
  if (mode == QLatin1String("failed")) {
    area->layout()->addWidget(new SupportError(std::move(retry), area));
  } else if (mode == QLatin1String("busy")) {
    area->layout()->addWidget(support_ui::busyBar(area));
  } else if (mode == QLatin1String("list")) {
    // The cast holds because the constructor gives both areas a QVBoxLayout. Another kind of
    // layout there would break it without a compile error.
    rows = new KeyedRows(static_cast<QBoxLayout*>(area->layout()), 0, area);
  }
  return rows;
}

static void setCardTexts(QWidget* card, const QString& title, const QString& summary) {
  if (auto* t = card->findChild<QLabel*>(QStringLiteral("title"))) t->setText(title);
  if (auto* s = card->findChild<QLabel*>(QStringLiteral("summary"))) s->setText(summary);
}

void HelpCenterPage::rebuildGuides() {
  // Failure is tested first, then a missing list. "busy" needs a chosen language, because before
  // that no request has been started and the area stays empty.
  const QString mode = guidesFailed_ ? QStringLiteral("failed")
                       : !guides_    ? (language_ ? QStringLiteral("busy") : QStringLiteral("none"))
                                     : QStringLiteral("list");
  KeyedRows* rows = prepareArea(guidesArea_, mode, guidesMode_, guideRows_, [this] { reloadGuides(); });
  // Past this point the mode is "list", which means guides_ has a value and may be dereferenced.
  if (!rows) return;
  QStringList keys;
  QHash<QString, HelpGuide> byId;
  for (const HelpGuide& guide : *guides_) {
    // Keys have to be unique, so the first guide with an id wins: ids a, b, a give the keys a, b
    // in that order.
    if (byId.contains(guide.id)) continue;
    keys.append(guide.id);
    byId.insert(guide.id, guide);
  }
  QWidget* list = guidesArea_;
  // Both callbacks capture locals by reference and are valid only during this call. The tap
  // handler set inside outlives it, so it takes its own copy of the guide.
  rows->sync(
      keys,
      [&](const QString& id) {
        return listCard(list, QStringLiteral("help-guide-") + id, QString(), QString(), kPlayGlyph);
      },
      [&](QWidget* row, const QString& id) {
        const HelpGuide copy = byId.value(id);
        setCardTexts(row, copy.title, copy.summary);
        static_cast<support_ui::TapCard*>(row)->onTap = [this, copy] {
          // Read at the tap, so a card kept across a language switch opens with the current
          // language.
          const QString language = language_.value_or(QStringLiteral("en"));
          // An opener set through setGuideOpener() replaces the navigation; without one, the video
          // page is pushed here.
          if (openGuide_) {
            openGuide_(this, copy, language);
            return;
          }
          Navigator* navigator = Navigator::maybeOf(this);
          if (!navigator) return;
          SupportService* s = &service_;
          navigator->pushRoute(new SupportScope(session_, [s, copy, language](QWidget* scope) {
            return new HelpVideoPage(*s, copy, language, {}, nullptr, scope);
          }));
        };
      });
}

// Also runs on each change of the search text, working from the list in memory. Cards are kept by
// slug, so narrowing a search need not recreate those that still match.
void HelpCenterPage::rebuildArticles() {
  const QString mode = articlesFailed_ ? QStringLiteral("failed")
                       : !articles_    ? (language_ ? QStringLiteral("busy") : QStringLiteral("none"))
                                       : QStringLiteral("list");
  KeyedRows* rows = prepareArea(articlesArea_, mode, articlesMode_, articleRows_, [this] { reloadArticles(); });
  if (!rows) return;
  const QString language = language_.value_or(QStringLiteral("en"));
  QStringList keys;
  QHash<QString, HelpArticle> bySlug;
  for (const HelpArticle& article : *articles_) {
    // Only matching articles enter bySlug, so for a repeated slug the first copy that matches is
    // shown, not simply the first in the list.
    if (!article.matches(search_->text(), category_) || bySlug.contains(article.slug)) continue;
    keys.append(article.slug);
    bySlug.insert(article.slug, article);
  }
  QWidget* list = articlesArea_;
  const SupportCopy copy(this, language);
  const QString none = copy.pick(u"No matching articles. Try another search or contact support.",
                                 u"暂无匹配文章，请更换关键词或联系支持。");
  // The message is synced as an ordinary row under a reserved key, so it leaves the list by itself
  // once something matches. The leading space sets the key apart from slugs that do not start with
  // one.
  if (keys.isEmpty()) keys.append(QStringLiteral(" none"));
  rows->sync(
      keys,
      [&](const QString& slug) -> QWidget* {
        if (slug == QLatin1String(" none")) return wrapped(none, list, QStringLiteral("help-no-articles"));
        return listCard(list, QStringLiteral("help-article-") + slug, QString(), QString());
      },
      [&](QWidget* row, const QString& slug) {
        // This row is a plain label, not a TapCard, so it must be handled before the cast below.
        // Setting the text again lets a kept row follow a language switch.
        if (slug == QLatin1String(" none")) {
          static_cast<QLabel*>(row)->setText(none);
          return;
        }
        const HelpArticle article = bySlug.value(slug);
        setCardTexts(row, article.title, article.summary);
        static_cast<support_ui::TapCard*>(row)->onTap = [this, article, language] {
          Navigator* navigator = Navigator::maybeOf(this);
          if (!navigator) return;
          // The article page may outlive this one, so its contact button goes through a guarded
          // pointer and does nothing once the help page is gone.
          QPointer<HelpCenterPage> self(this);
          navigator->pushRoute(new HelpArticlePage(article, language, [self] {
            if (self) self->tickets(true);
          }, false, onOpenServiceActivation_));
        };
      });
}

// Everything is built once here. The language is not kept, so an article already open does not
// follow a later change of the help language. The article is moved into article_, which is what
// the body must read.
HelpArticlePage::HelpArticlePage(HelpArticle article, QString language, std::function<void()> onContactSupport,
                                 bool storeMode, std::function<void()> onOpenServiceActivation, QWidget* parent)
    : QWidget(parent), article_(std::move(article)) {
  Q_UNUSED(storeMode);  // the store-purchase notice belongs to phone builds
  Q_UNUSED(onOpenServiceActivation);
  setObjectName(QStringLiteral("help-article-page"));
  const SupportCopy copy(this, language);
  QWidget* host = nullptr;
  support_ui::pageFrame(this, copy.help(), &host);
  auto* body = new SupportBody(host);
  host->layout()->addWidget(body);
  const DrevikAppTheme& theme = themeOf(this);
  QLabel* title = wrapped(article_.title, body, QStringLiteral("help-article-title"));
  title->setFont(theme.text.headlineSmall.font(title->font()));
  body->add(title);
  body->add(wrapped(article_.summary, body, QStringLiteral("help-article-summary")));
  // The date is optional, and an article without one gets no update line at all; prerequisites are
  // left out the same way when empty.
  if (article_.updatedAt) {
    QLabel* updated = wrapped(help_detail::updatedLine(*article_.updatedAt, language), body,
                              QStringLiteral("help-article-updated"));
    updated->setFont(theme.text.bodySmall.font(updated->font()));
    body->add(updated);
  }
  if (!article_.prerequisites.isEmpty()) {
    body->add(wrapped(article_.prerequisites, body, QStringLiteral("help-article-prerequisites")));
  }
  for (int i = 0; i < article_.steps.size(); ++i) {
    QVBoxLayout* column = nullptr;
    // Steps are counted from 1 in both the object name and the text, so index 0 becomes
    // "help-step-1" and starts with "1. ".
    QFrame* card = support_ui::card(body, &column, QStringLiteral("help-step-") + QString::number(i + 1));
    column->addWidget(wrapped(QString::number(i + 1) + QStringLiteral(". ") + article_.steps[i].text, card,
                              QStringLiteral("text")));
    body->add(card);
  }
  QPushButton* contact = support_ui::button(copy.create(), support_ui::filled, body, QStringLiteral("help-article-contact"),
                                            kSupportGlyph);
  // The callback is copied into the handler, since the parameter ends with the constructor. An
  // empty one makes the button do nothing.
  connect(contact, &QPushButton::clicked, this, [onContactSupport] {
    if (onContactSupport) onContactSupport();
  });
  body->add(contact);
  body->column()->setAlignment(contact, Qt::AlignLeft);
}

}  // namespace vorlix
