/*
 * Shows the developer docs in two forms: a list of pages by section, or, when an initial slug is
 * given, one page at once. DeveloperDocsPage loads the list and pushes a DocDetailPage for a
 * tapped tile; a detail page loads its own text and pushes further ones for links in the body and
 * for the pager. Both load the same way: a generation number marks the newest request, older
 * replies are dropped, and render() draws from the stored state, response and error. Server text
 * keeps the language it was loaded in, while a detail page's own words follow the app's.
 */
#include "app/features/developer_docs/developer_docs_page.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <vector>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/developer_docs/developer_docs_guide.h"
#include "app/features/developer_docs/developer_docs_service.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/url_launcher.h"

namespace vorlix {
namespace developer_docs_detail {

// Takes scheme, host and port from the API base and drops its path and query: a base with port
// 8443 and path "/v1" keeps the port and loses "/v1". A base without a port gives -1, which
// setPort() reads as no port.
QUrl webUrl(const QUrl& apiBase, const QString& path) {
  QUrl url;
  url.setScheme(apiBase.scheme());
  url.setHost(apiBase.host());
  url.setPort(apiBase.port());
  url.setPath(path.isEmpty() ? QStringLiteral("/dashboard/docs") : path);
  return url;
}

// Three answers: an empty text for the docs start page, the slug for a page below it, and nullopt
// for a path outside the docs. 16 is the length of "/dashboard/docs/", so
// "/dashboard/docs/api-key/integration-guide" gives "api-key/integration-guide". A query or
// fragment is not part of path() and does not reach the slug.
std::optional<QString> docsSlugFromHref(const QUrl& url) {
  const QString path = url.path();
  if (path == QLatin1String("/dashboard/docs")) return QString();
  if (path.startsWith(QLatin1String("/dashboard/docs/"))) return path.mid(16);
  return std::nullopt;
}

// "api-key/integration-guide" gives "Integration guide": the last segment, hyphens as spaces, the
// first letter in upper case. A slug of nothing but slashes gives an empty title.
QString titleFromSlug(const QString& slug) {
  const QStringList segments = slug.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (segments.isEmpty()) return {};
  QString title = segments.last();
  title.replace(QLatin1Char('-'), QLatin1Char(' '));
  if (!title.isEmpty()) title[0] = title[0].toUpper();
  return title;
}

// "api-key/integration-guide" gives "api-key".
QString sectionFromSlug(const QString& slug) {
  const QStringList segments = slug.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return segments.isEmpty() ? QString() : segments.first();
}

}  // namespace developer_docs_detail

namespace {

using namespace developer_docs_detail;

const QString kTag = QStringLiteral("[developer-docs]");
const QString kGuideSlug = QStringLiteral("api-key/integration-guide");
constexpr char32_t kKeyGlyph = 0xE0FD;           // key
constexpr char32_t kCreditCardGlyph = 0xE0AA;    // credit-card
constexpr char32_t kFileTextGlyph = 0xE0CC;      // file-text
constexpr char32_t kExternalLinkGlyph = 0xE0B9;  // external-link
constexpr char32_t kLanguagesGlyph = 0xE0F9;     // info
constexpr char32_t kRefreshGlyph = 0xE145;       // refresh-cw

// The system launcher is made on first use and shared by all pages; a launcher given in the
// facilities takes its place.
UrlLauncher& launcherOf(const DeveloperDocsFacilities& facilities) {
  static SystemUrlLauncher system;
  return facilities.launcher ? *facilities.launcher : system;
}

char32_t iconForSection(const QString& section) {
  if (section == QLatin1String("api-key")) return kKeyGlyph;
  if (section == QLatin1String("billing")) return kCreditCardGlyph;
  return kFileTextGlyph;
}

// An API error is asked for its own text. For others the 11 characters of a leading "Exception: "
// are cut, so the person reads just the message.
QString errorText(const std::exception& error) {
  if (const auto* api = dynamic_cast<const ApiRequestException*>(&error)) return api->toString();
  QString text = QString::fromUtf8(error.what());
  if (text.startsWith(QLatin1String("Exception: "))) text = text.mid(11);
  return text;
}

QColor mutedColor(const QWidget* w) {
  QColor color = themeOf(w).colors.onSurface;
  // Strong enough to read 4.5:1 on the surface in either theme.
  color.setAlphaF(0.72);
  return color;
}

QLabel* label(const QString& text, QWidget* parent, const TextStyle* style = nullptr, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  // Much of this text comes from the server; as plain text, markup in it is shown literally
  // instead of being rendered.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (style) l->setFont(style->font(l->font()));
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

void setTextColor(QWidget* w, const QColor& color) {
  QPalette palette = w->palette();
  // QLabel draws plain text in WindowText, so the palette is enough and no style sheet is needed.
  palette.setColor(QPalette::WindowText, color);
  w->setPalette(palette);
}

// The muted colour, taken again on each theme switch.
void followMuted(QLabel* l) {
  onThemeChange(l, [l](const DrevikAppTheme&) { setTextColor(l, mutedColor(l)); }, "devdocs-muted");
}

// An icon drawn in a colour of the theme, drawn again on each switch.
void followIcon(QLabel* l, char32_t glyph, int size, std::function<QColor(const QWidget*)> color) {
  onThemeChange(
      l, [l, glyph, size, color](const DrevikAppTheme&) { l->setPixmap(AppIcon::icon(glyph, color(l)).pixmap(size, size)); },
      "devdocs-icon");
}

QWidget* centred(QWidget* child, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(child, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* spinner(QWidget* parent) {
  // Made without a parent: adding it to the layout in centred() gives it to the box, which then
  // deletes it.
  auto* ring = new ProgressSpinner(28);
  ring->setObjectName(QStringLiteral("devdocs-loading"));
  return centred(ring, parent);
}

// Centred, 24 inside: the message, 12 below it Retry.
QWidget* errorState(const QString& message, std::function<void()> retry, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("devdocs-error"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  QLabel* text = label(message, box, nullptr, QStringLiteral("devdocs-error-text"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  auto* button = new QPushButton(strings(parent).retry, box);
  button->setObjectName(QStringLiteral("devdocs-retry"));
  button->setIcon(AppIcon::icon(kRefreshGlyph, themeOf(parent).colors.onPrimary));
  setButtonVariant(button, ButtonVariant::filled);
  // `box` is the context object, so the connection ends with the box. Retry can replace this very
  // box while the click is still being handled; the pages remove it with deleteLater(), which
  // keeps the button alive until the handler has returned.
  QObject::connect(button, &QPushButton::clicked, box, [retry = std::move(retry)] { retry(); });
  column->addWidget(button, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// A box that answers a click with its callback.
class TapBox : public QFrame {
 public:
  TapBox(std::function<void()> onTap, QWidget* parent) : QFrame(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the box cancels the tap, as on a normal button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
      // The callback runs from a local copy because it may lead to this box being deleted, and
      // onTap_ with it. For the same reason nothing here touches the box after tap().
      std::function<void()> tap = onTap_;
      tap();
      return;
    }
    QFrame::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

// Returns the scroll area and hands its content's layout back through `column`, for the caller to
// fill.
QScrollArea* scrollColumn(const QString& name, QVBoxLayout*& column, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(name);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A bar that came and went would change the width of the viewport, and with it the wrapping and
  // height of the text inside.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget(scroll);
  column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  scroll->setWidget(content);
  return scroll;
}

// The page's markdown body: sized to its content, not selectable; a click on a link hands the
// link's target, as written, to the callback.
class MarkdownView : public QTextEdit {
 public:
  MarkdownView(const QString& markdown, std::function<void(QString)> onLink, QWidget* parent)
      : QTextEdit(parent), onLink_(std::move(onLink)) {
    setObjectName(QStringLiteral("devdocs-body"));
    setReadOnly(true);
    // With no interaction of its own the text edit follows no links, so the mouse handlers below
    // find them with anchorAt().
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFrameShape(QFrame::NoFrame);
    // The surrounding scroll area does the scrolling. This view has no bars and a fixed height,
    // which fitHeight() keeps equal to that of its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events come only while a button is held, and the pointing hand would
    // not show on hover.
    viewport()->setMouseTracking(true);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    // Links take their colour when the markdown is read, so it is read again on a theme switch.
    onThemeChange(
        this,
        [this, markdown](const DrevikAppTheme& theme) {
          document()->setMarkdown(markdown);
          // setMarkdown() replaces the whole document, so the link colours and the height have to
          // be set again after it, in this order.
          colourLinks(theme.colors.primary);
          fitHeight();
        },
        "devdocs-body-look");
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    // A new width wraps the text differently, so the height has to follow.
    fitHeight();
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Remembers the link under the press; mouseReleaseEvent() opens a link only when it is still
    // the same one, so a drag from one link to another opens neither.
    pressed_ = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QString href = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    const bool same = !href.isEmpty() && href == pressed_;
    pressed_.clear();
    event->accept();
    if (same && onLink_) {
      // The callback can push another page, so it runs from a copy, after pressed_ is cleared and
      // with no use of the view afterwards.
      std::function<void(QString)> open = onLink_;
      open(href);
    }
  }

 private:
  // Goes through each block's fragments, the runs of text with one format, and recolours those
  // that are part of a link.
  void colourLinks(const QColor& colour) {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
        QTextCursor cursor(document());
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(colour);
        // Merging changes just the foreground; bold, code or underline within the link stays.
        cursor.mergeCharFormat(format);
      }
    }
  }

  void fitHeight() {
    // The width goes first, since the document's height depends on where its lines wrap.
    document()->setTextWidth(viewport()->width());
    // Rounded up so that the last line is not cut: a text 240.3 high with no frame gives 241.
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    // setFixedHeight() causes another resizeEvent(), which calls this again; the second call finds
    // the height unchanged and the chain ends.
    if (height != this->height()) setFixedHeight(height);
  }

  std::function<void(QString)> onLink_;
  QString pressed_;
};

// One documentation page: loads on creation, then shows its content above the pager.
class DocDetailPage : public QWidget {
 public:
  // What a page needs before it has loaded. `webUrl` is this page's own address; `webUrlFor` makes
  // one from the href of a related page and is handed on to each page opened from here.
  struct Values {
    QString title;
    // A title of the app's own (not a page's), shown in the language in force.
    QString titleEnglish;
    QString titleChinese;
    QString locale;
    QString slug;
    QUrl webUrl;
    std::function<QUrl(const QString&)> webUrlFor;
    QUrl apiBaseUrl;
  };

  // The services are kept as references and must outlive the page. hostLayout_ is set up before
  // render(), which puts the spinner in it, and the load starts last.
  DocDetailPage(Values values, DeveloperDocsService& docsService, DeveloperDocsGuideService& guideService,
                DeveloperDocsFacilities facilities, QWidget* parent = nullptr)
      : QWidget(parent),
        values_(std::move(values)),
        docsService_(docsService),
        guideService_(guideService),
        facilities_(facilities) {
    setObjectName(QStringLiteral("devdocs-detail"));
    setProperty("slug", values_.slug);
    setProperty("webUrl", values_.webUrl);
    setProperty("locale", values_.locale);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scaffold = new PageScaffold(this);
    outer->addWidget(scaffold);
    auto* bar = new AppBar(values_.title, scaffold);
    if (!values_.titleEnglish.isEmpty()) bar->setTitle(values_.titleEnglish, values_.titleChinese);
    auto* open = new QToolButton(bar);
    open->setObjectName(QStringLiteral("devdocs-open-browser"));
    setButtonVariant(open, ButtonVariant::icon);
    onThemeChange(open, [open](const DrevikAppTheme& theme) { open->setIcon(AppIcon::icon(kExternalLinkGlyph, theme.colors.onSurface)); },
                  "devdocs-open-icon");
    openButton_ = open;
    // Has to come after openButton_ is set, as this call gives the button its tooltip and
    // accessible name.
    retextChrome();
    connect(open, &QToolButton::clicked, this, [this] {
      openWebLink(launcherOf(facilities_), values_.webUrl.toString(QUrl::FullyEncoded));
    });
    bar->addAction(open);
    scaffold->setAppBar(bar);
    auto* host = new QWidget(scaffold);
    hostLayout_ = new QVBoxLayout(host);
    hostLayout_->setContentsMargins(0, 0, 0, 0);
    scaffold->setBody(host);
    new RefreshShortcut(this, [this] { return refresh(); });
    render();
    launch(load(), kTag);
  }

  QCoro::Task<void> refresh() { return load(); }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // Nothing is loaded again here: the labels change in place, and the server's text stays as it
    // is.
    if (event->type() == QEvent::LanguageChange) retextChrome();
  }

 public:
  // Where a link of the body goes: a docs path opens in the app; a web or mail address (a
  // relative one resolved against this page's web address) goes to the system; anything else,
  // such as local files or the app's own sign-in scheme, is ignored.
  void openMarkdownLink(const QString& href) {
    // Strict parsing turns a malformed link into an invalid URL, which is dropped here instead of
    // being corrected into some other address.
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) return;
    const std::optional<QString> slug = docsSlugFromHref(url);
    if (!slug) {
      // The docs check above looks at the link as written. On a page at "/dashboard/docs/billing"
      // the relative link "faq" therefore is no docs path and is handed on as
      // "/dashboard/docs/faq" at the page's host.
      const QUrl target = values_.webUrl.resolved(url);
      openWebLink(launcherOf(facilities_), target.toString(QUrl::FullyEncoded), WebLinkOptions{.allowMail = true});
      return;
    }
    // Just the slug is known here, so the other fields are made from it. The derived title goes
    // into the new page's app bar, where it stays after loading; the server's own title appears in
    // the breadcrumb.
    DeveloperDocListItem item;
    item.slugPath = *slug;
    if (!slug->isEmpty()) item.slug = slug->split(QLatin1Char('/'));
    item.href = slug->isEmpty() ? QStringLiteral("/dashboard/docs") : QStringLiteral("/dashboard/docs/") + *slug;
    item.title = slug->isEmpty() ? pickText(this, u"Developer docs", u"开发文档") : titleFromSlug(*slug);
    item.section = sectionFromSlug(*slug);
    openRelatedDoc(item);
  }

 private:
  enum class LoadState { running, done, failed };

  // The page's own words follow the app's language in place; what the server sent stays in the
  // language it was loaded in.
  void retextChrome() {
    if (openButton_) {
      const QString text = pickText(this, u"Open in browser", u"在浏览器中打开");
      openButton_->setToolTip(text);
      openButton_->setAccessibleName(text);
    }
    for (auto it = chrome_.begin(); it != chrome_.end();) {
      // Labels go away with the content they were in; their guarded pointers are then null, and
      // the entries are dropped here.
      if (!it->label) {
        it = chrome_.erase(it);
        continue;
      }
      it->label->setText(pickText(this, it->english, it->chinese));
      // The labels sit inside content marked with the loaded language, so each has to declare the
      // app's language for itself.
      it->label->setLocale(appLocale());
      ++it;
    }
    if (guide_) guide_->setLocale(appLocale());
  }

  QLocale appLocale() const { return QLocale(strings(this).isChinese() ? QLocale::Chinese : QLocale::English); }

  // Sets the text for now and registers the label, so that retextChrome() can switch it later.
  // Returns the label so that calls can be nested.
  QLabel* chromeLabel(QLabel* l, QStringView english, QStringView chinese) {
    chrome_.push_back({l, english.toString(), chinese.toString()});
    l->setText(pickText(this, english, chinese));
    l->setLocale(appLocale());
    return l;
  }

  // Marks a widget showing server text as being in the loaded language.
  void inLoadedLanguage(QWidget* w) const {
    w->setLocale(QLocale(values_.locale == QLatin1String("zh") ? QLocale::Chinese : QLocale::English));
  }

  // Fetches the page and redraws it. With a page already shown there is no spinner, and the old
  // content stays until the reply; without one, render() puts the spinner in place of an error
  // from an earlier try.
  QCoro::Task<void> load() {
    // Each load takes a new number. If a refresh starts as number 2 while number 1 still waits,
    // the reply to 1 finds generation_ at 2 and is dropped, whichever comes back first.
    const int generation = ++generation_;
    state_ = LoadState::running;
    if (response_) {
      // The earlier page stays while the reload runs.
    } else {
      render();
    }
    // The page may be closed while the request runs. What the request needs is copied beforehand,
    // and after the await members are reached through `self`, once it is known to be alive.
    QPointer<DocDetailPage> self(this);
    DeveloperDocsService* service = &docsService_;
    const QString locale = values_.locale;
    const QString slug = values_.slug;
    std::optional<DeveloperDocsResponse> response;
    QString failure;
    try {
      response = co_await service->loadDocs(locale, slug);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
    if (!self || generation != self->generation_) co_return;
    if (response) {
      self->response_ = std::move(response);
      self->state_ = LoadState::done;
    } else {
      // A failed reload also removes the page shown so far: the error with its Retry takes its
      // place.
      self->response_.reset();
      self->error_ = failure;
      self->state_ = LoadState::failed;
    }
    self->render();
  }

  void render() {
    // Covers a finished load and a running reload alike, so a language change or refresh does not
    // bring the spinner back over a page that is there.
    if (state_ != LoadState::failed && response_) {
      showContent(*response_);
      return;
    }
    QWidget* body = state_ == LoadState::failed ? errorState(error_, [this] { launch(refresh(), kTag); }, this)
                                                : spinner(this);
    setBody(body);
  }

  void setBody(QWidget* body) {
    if (body_ == body) return;
    if (body_) {
      hostLayout_->removeWidget(body_);
      body_->hide();
      // Deferred, because the call may come from a widget inside the old body, such as its Retry
      // button.
      body_->deleteLater();
    }
    // Checked while body_ still holds the old widget. The guide lives inside the scroll area and
    // goes with it; the fingerprint is cleared so that the next content is built even when the
    // same page comes back after an error.
    if (body_ == scroll_) {
      scroll_ = nullptr;
      guide_ = nullptr;
      shown_.clear();
    }
    body_ = body;
    hostLayout_->addWidget(body);
    body->show();
  }

  // What the content is made from: a reload that brings the same page changes nothing.
  static QString fingerprint(const DeveloperDocsResponse& r) {
    // Holds what the content shows. Slug, section key and order of the page itself are left out,
    // so a reply that differs only in those rebuilds nothing.
    QStringList parts{r.page.title, r.page.sectionLabel, r.page.body, r.page.localeFallback ? QStringLiteral("1") : QStringLiteral("0"),
                      r.specialSection};
    for (const DeveloperDocTocItem& entry : r.toc) parts << QString::number(entry.level) << entry.text << entry.slug;
    for (const std::optional<DeveloperDocListItem>& item : {r.previous, r.next}) {
      // A missing neighbour still adds an empty part, so the same item as previous and as next
      // gives two different fingerprints.
      parts << (item ? item->title + QLatin1Char('|') + item->slugPath + QLatin1Char('|') + item->href : QString());
    }
    // The separator keeps "ab", "c" apart from "a", "bc".
    return parts.join(QChar(0x1F));
  }

  // The content sits in one scroll area for the page's life, so a reload keeps the place; a
  // reload with a changed page makes its parts again around the integration guide, which
  // stays (with its choices and focus).
  void showContent(const DeveloperDocsResponse& response) {
    const QString print = fingerprint(response);
    // The same page in the same scroll area: the widgets, the scroll position and the guide's
    // choices are left alone.
    if (scroll_ && body_ == scroll_ && print == shown_) return;
    QVBoxLayout* column = nullptr;
    if (!scroll_ || body_ != scroll_) {
      QScrollArea* scroll = scrollColumn(QStringLiteral("devdocs-detail-scroll"), column, this);
      setBody(scroll);
      scroll_ = scroll;
      // The content is in the language it was loaded in, which an open page keeps; the page's
      // own words and the guide within it declare the app's.
      inLoadedLanguage(scroll->widget());
      // New content starts at the top, with no place to go back to.
      keepPlace_ = -1;
      QScrollBar* bar = scroll->verticalScrollBar();
      connect(bar, &QScrollBar::rangeChanged, this, [this] { restorePlace(); });
      // A person scrolling sets the place from then on.
      connect(bar, &QScrollBar::actionTriggered, this, [this] { keepPlace_ = -1; });
    } else {
      // The new parts take a few layout passes to reach their height; meanwhile the page may be
      // shorter than the place it was scrolled to, which is taken back once it is long enough.
      keepPlace_ = scroll_->verticalScrollBar()->value();
      // The cast holds because scrollColumn() gives the content a QVBoxLayout.
      column = static_cast<QVBoxLayout*>(scroll_->widget()->layout());
      // takeAt() hands over the layout item but not its widget, so the item is deleted here and
      // the widget apart from it. The guide is skipped: it stays a child of the content, and
      // buildContent() adds it to the column again.
      while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* old = item->widget(); old && old != guide_) {
          old->hide();
          old->deleteLater();
        }
        delete item;
      }
    }
    shown_ = print;
    buildContent(response, column, scroll_->widget());
    // New parts are shown with the change (not a turn later), so the page is never laid out
    // without them.
    for (int i = 0; i < column->count(); ++i) {
      if (QWidget* part = column->itemAt(i)->widget(); part && !part->isVisible()) part->show();
    }
  }

  // On each change of the page's length while a remade page grows back to its place.
  void restorePlace() {
    if (!scroll_ || keepPlace_ < 0) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // With 800 as the place, a maximum of 300 moves the bar to 300 and keeps 800 for later; once
    // the maximum reaches 1200 the bar goes to 800 and the place is forgotten.
    bar->setValue(std::min(keepPlace_, bar->maximum()));
    if (bar->maximum() >= keepPlace_) keepPlace_ = -1;
  }

  // Fills the empty column from top to bottom. Optional parts bring the spacing above them along,
  // so a part that is left out leaves no gap.
  void buildContent(const DeveloperDocsResponse& response, QVBoxLayout* column, QWidget* content) {
    column->addWidget(breadcrumb(response.page, content));
    if (response.page.localeFallback) {
      column->addSpacing(12);
      column->addWidget(fallbackBanner(content));
    }
    // A list with a single heading would help nobody find their way, so it takes two.
    if (response.toc.size() > 1) {
      column->addSpacing(12);
      column->addWidget(toc(response.toc, content));
    }
    column->addSpacing(12);
    auto* body = new MarkdownView(response.page.body, [this](const QString& href) { openMarkdownLink(href); }, content);
    inLoadedLanguage(body);
    column->addWidget(body);
    if (response.specialSection == kIntegrationGuideSection) {
      column->addSpacing(24);
      // On a rebuild guide_ still points to the earlier guide, which goes back into the new column
      // with its state.
      if (!guide_) {
        guide_ = new DeveloperDocsIntegrationGuide(values_.apiBaseUrl, guideService_, facilities_.clipboard, content);
        guide_->setLocale(appLocale());
      }
      column->addWidget(guide_);
    } else if (guide_) {
      // The new reply no longer asks for the guide, so the one kept through the rebuild is removed
      // here.
      guide_->hide();
      guide_->deleteLater();
      guide_ = nullptr;
    }
    if (response.previous || response.next) {
      column->addSpacing(16);
      column->addWidget(pager(response.previous, response.next, content));
    }
    column->addStretch(1);
  }

  // "Docs > Billing > Invoices", or "Docs > Invoices" when the page has no section label: the
  // label and the chevron after it come and go together. "Docs" is the app's own word and follows
  // its language; the other two are server text.
  QWidget* breadcrumb(const DeveloperDocPage& page, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("devdocs-breadcrumb"));
    auto* flow = new FlowLayout(row, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    auto chevron = [&] {
      auto* icon = new QLabel(row);
      followIcon(icon, LucideGlyph::chevronRight, 14, mutedColor);
      flow->addWidget(icon);
    };
    auto crumb = [&](const QString& text, bool muted) {
      auto* l = new QLabel(text, row);
      l->setTextFormat(Qt::PlainText);
      l->setObjectName(QStringLiteral("devdocs-crumb"));
      if (muted) followMuted(l);
      flow->addWidget(l);
      return l;
    };
    chromeLabel(crumb(QString(), false), u"Docs", u"文档");
    chevron();
    if (!page.sectionLabel.isEmpty()) {
      inLoadedLanguage(crumb(page.sectionLabel, true));
      chevron();
    }
    inLoadedLanguage(crumb(page.title, false));
    return row;
  }

  QWidget* fallbackBanner(QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("devdocs-fallback-banner"));
    setThemedStyleSheet(box, [](const DrevikAppTheme& theme) {
      // The selector names the box, so the background and rounded corners do not pass to the
      // labels inside.
      return QStringLiteral("#devdocs-fallback-banner { background: %1; border-radius: 8px; }")
          .arg(theme.colors.secondaryContainer.name());
    });
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* icon = new QLabel(box);
    followIcon(icon, kLanguagesGlyph, 18, [](const QWidget* w) { return themeOf(w).colors.onSecondaryContainer; });
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(chromeLabel(label(QString(), box, nullptr, QStringLiteral("devdocs-fallback-text")),
                               u"This page has not been translated yet; showing English content.",
                               u"此页面尚未翻译，当前显示英文内容。"),
                   1);
    return box;
  }

  // The box with the page's headings, built from the reply's list and not from the markdown. Its
  // own heading follows the app's language; the entries are marked with the loaded one.
  QWidget* toc(const QList<DeveloperDocTocItem>& entries, QWidget* parent) {
    const DrevikAppTheme& theme = themeOf(this);
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("devdocs-toc"));
    setThemedStyleSheet(box, [](const DrevikAppTheme& t) {
      return QStringLiteral("#devdocs-toc { border: 1px solid %1; border-radius: 8px; }").arg(t.colors.outlineVariant.name());
    });
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    QLabel* heading = chromeLabel(label(QString(), box, &theme.text.titleSmall), u"On this page", u"本页内容");
    heading->setContentsMargins(12, 4, 12, 4);
    column->addWidget(heading);
    for (const DeveloperDocTocItem& entry : entries) {
      // The entry is captured by value, because the list it comes from belongs to a response that
      // a reload replaces.
      auto* row = new TapBox([this, entry] { scrollToHeading(entry); }, box);
      row->setObjectName(QStringLiteral("devdocs-toc-entry"));
      row->setProperty("anchor", entry.slug);
      auto* rowLayout = new QHBoxLayout(row);
      // Levels 1 and 2 start at 12; level 3 and deeper start at 28, with no further steps.
      rowLayout->setContentsMargins(entry.level >= 3 ? 28 : 12, 8, 12, 8);
      QLabel* text = label(entry.text, row, nullptr, QStringLiteral("devdocs-toc-text"));
      // Lets the mouse through the label to the row, which handles the tap.
      text->setAttribute(Qt::WA_TransparentForMouseEvents);
      inLoadedLanguage(row);
      rowLayout->addWidget(text);
      column->addWidget(row);
    }
    return box;
  }

  // Every entry scrolls to the top of the page: the anchors of the headings are not tracked.
  void scrollToHeading(const DeveloperDocTocItem&) {
    if (!scroll_) return;
    // A place still waiting to be restored would pull the page back down at the next range change,
    // against the animation.
    keepPlace_ = -1;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Belongs to the bar, so it ends with it if the content is replaced midway; otherwise it
    // deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(DeveloperDocsPage::kScrollToTopMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

  QWidget* pager(const std::optional<DeveloperDocListItem>& previous, const std::optional<DeveloperDocListItem>& next,
                 QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("devdocs-pager"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // A slot is added even without an item. With equal stretch each slot keeps half of the width,
    // so a lone "Next" stays on the right.
    auto half = [&](const std::optional<DeveloperDocListItem>& item, bool forward) {
      auto* slot = new QWidget(row);
      auto* slotLayout = new QVBoxLayout(slot);
      slotLayout->setContentsMargins(0, 0, 0, 0);
      if (item) slotLayout->addWidget(pagerButton(*item, forward, slot));
      layout->addWidget(slot, 1);
    };
    half(previous, false);
    half(next, true);
    return row;
  }

  // A button with labels laid out inside it, since a button's own text cannot hold a small caption
  // above a title.
  QWidget* pagerButton(const DeveloperDocListItem& item, bool forward, QWidget* parent) {
    const DrevikAppTheme& theme = themeOf(this);
    auto* button = new QPushButton(parent);
    button->setObjectName(forward ? QStringLiteral("devdocs-pager-next") : QStringLiteral("devdocs-pager-previous"));
    button->setProperty("slugPath", item.slugPath);
    setButtonVariant(button, ButtonVariant::outlined);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* icon = new QLabel(button);
    followIcon(icon, forward ? LucideGlyph::chevronRight : LucideGlyph::chevronLeft, 18,
               [](const QWidget* w) { return themeOf(w).colors.onSurface; });
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* caption = label(QString(), button, &theme.text.labelSmall);
    if (forward) {
      chromeLabel(caption, u"Next", u"下一页");
    } else {
      chromeLabel(caption, u"Previous", u"上一页");
    }
    QLabel* title = label(item.title, button, nullptr, QStringLiteral("devdocs-pager-title"));
    inLoadedLanguage(title);
    // Limits the title to two lines; a longer one is cut off there.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);
    texts->addWidget(caption);
    texts->addWidget(title);
    row->addLayout(texts, 1);
    // Clicks on the icon and texts have to reach the button underneath them.
    for (QLabel* l : {icon, caption, title}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button takes its size hint from its own text and icon, which are empty here, and not
    // from its layout, so the needed height is set by hand.
    button->setMinimumHeight(row->sizeHint().height());
    connect(button, &QPushButton::clicked, this, [this, item] { openRelatedDoc(item); });
    return button;
  }

  // Opens the neighbour or linked page on top of this one. The new page gets this page's locale,
  // not the app's present one, so a reader following links stays in one language. Outside a
  // Navigator the call does nothing.
  void openRelatedDoc(const DeveloperDocListItem& item) {
    Navigator* navigator = Navigator::maybeOf(this);
    if (!navigator) return;
    Values values;
    values.title = item.title;
    values.locale = values_.locale;
    values.slug = item.slugPath;
    values.webUrl = values_.webUrlFor(item.href);
    values.webUrlFor = values_.webUrlFor;
    values.apiBaseUrl = values_.apiBaseUrl;
    navigator->pushRoute(new DocDetailPage(std::move(values), docsService_, guideService_, facilities_));
  }

  // One text of the app's own in both languages. The pointer is guarded because a rebuild of the
  // content deletes labels without telling chrome_.
  struct ChromeText {
    QPointer<QLabel> label;
    QString english;
    QString chinese;
  };

  Values values_;
  QPointer<QToolButton> openButton_;
  std::vector<ChromeText> chrome_;
  DeveloperDocsService& docsService_;
  DeveloperDocsGuideService& guideService_;
  DeveloperDocsFacilities facilities_;
  LoadState state_ = LoadState::running;
  std::optional<DeveloperDocsResponse> response_;
  QString error_;
  // The number of the newest load; a reply with a lower one is dropped.
  int generation_ = 0;
  QVBoxLayout* hostLayout_ = nullptr;
  QPointer<QWidget> body_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> guide_;
  // The fingerprint of the content shown in scroll_.
  QString shown_;
  // The place to scroll back to once the remade content is long enough again; -1: none.
  int keepPlace_ = -1;
};

}  // namespace

DeveloperDocsPage::DeveloperDocsPage(const AppConfig& config, DeveloperDocsService& docsService,
                                     DeveloperDocsGuideService& guideService, std::optional<QString> initialSlug,
                                     DeveloperDocsFacilities facilities, QWidget* parent)
    : QWidget(parent),
      config_(config),
      docsService_(docsService),
      guideService_(guideService),
      initialSlug_(std::move(initialSlug)),
      facilities_(facilities) {
  setObjectName(QStringLiteral("devdocs-page"));
  // An empty slug means the list, so from here on a set initialSlug_ is not empty and alone
  // decides between the two forms.
  if (initialSlug_ && initialSlug_->isEmpty()) initialSlug_.reset();
  hostLayout_ = new QVBoxLayout(this);
  hostLayout_->setContentsMargins(0, 0, 0, 0);
}

DeveloperDocsPage::~DeveloperDocsPage() = default;

QString DeveloperDocsPage::currentLocale() const { return strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }

void DeveloperDocsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!built_) {
    // Set before resolveLocale(), because that can start load(), which draws the spinner only once
    // built_ is true.
    built_ = true;
    resolveLocale();
    render();
  }
}

void DeveloperDocsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Before the first show there is nothing to redraw, and showEvent() reads the language then.
  if (event->type() != QEvent::LanguageChange || !built_) return;
  resolveLocale();
  // The list re-reads its texts; an open detail page keeps its language.
  if (!initialSlug_) render();
}

void DeveloperDocsPage::resolveLocale() {
  const QString locale = currentLocale();
  // A language event that leaves the locale the same starts no request. On the first show locale_
  // is still empty, so the comparison fails and the list's first load begins.
  if (locale == locale_) return;
  locale_ = locale;
  // With an initial slug the detail page does its own loading, so just the locale is noted.
  if (!initialSlug_) launch(load(), kTag);
}

QCoro::Task<void> DeveloperDocsPage::refresh() { return load(); }

// Loads the list in the same way as a detail page loads its text: the newest generation wins, the
// page may be gone after the await, and a list already shown stays until the reply comes.
QCoro::Task<void> DeveloperDocsPage::load() {
  const int generation = ++generation_;
  state_ = LoadState::running;
  if (!response_ && built_) render();
  QPointer<DeveloperDocsPage> self(this);
  DeveloperDocsService* service = &docsService_;
  // A refresh can come before the first show has set locale_.
  const QString locale = locale_.isEmpty() ? currentLocale() : locale_;
  std::optional<DeveloperDocsResponse> response;
  QString failure;
  try {
    response = co_await service->loadDocs(locale);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!self || generation != self->generation_) co_return;
  if (response) {
    self->response_ = std::move(response);
    self->state_ = LoadState::done;
  } else {
    // Dropped so that the next load shows the spinner instead of a list from before the failure.
    self->response_.reset();
    self->error_ = failure;
    self->state_ = LoadState::failed;
  }
  self->render();
}

// With an initial slug this makes the detail page once and later calls leave it alone. Without one
// it rebuilds the whole list page, app bar included, so its texts are in the language in force.
void DeveloperDocsPage::render() {
  if (initialSlug_) {
    if (body_) return;  // the detail page is made once
    DocDetailPage::Values values;
    values.titleEnglish = *initialSlug_ == kGuideSlug ? QStringLiteral("Integration guide") : QStringLiteral("Developer docs");
    values.titleChinese = *initialSlug_ == kGuideSlug ? QStringLiteral("集成指南") : QStringLiteral("开发文档");
    values.title = pickText(this, values.titleEnglish, values.titleChinese);
    values.locale = locale_.isEmpty() ? currentLocale() : locale_;
    values.slug = *initialSlug_;
    const QUrl base = config_.apiBaseUrl();
    values.webUrl = webUrl(base, QStringLiteral("/docs/") + *initialSlug_);
    // Captures the base by value: the function is handed on from page to page and must not depend
    // on this widget.
    values.webUrlFor = [base](const QString& path) { return webUrl(base, path); };
    values.apiBaseUrl = base;
    auto* detail = new DocDetailPage(std::move(values), docsService_, guideService_, facilities_, this);
    body_ = detail;
    hostLayout_->addWidget(detail);
    detail->show();
    return;
  }
  if (body_) {
    hostLayout_->removeWidget(body_);
    body_->hide();
    // Deferred, since a Retry button inside the old body may be what started this.
    body_->deleteLater();
  }
  auto* scaffold = new PageScaffold(this);
  scaffold->setObjectName(QStringLiteral("devdocs-list-page"));
  scaffold->setAppBar(new AppBar(pickText(this, u"Developer docs", u"开发文档"), scaffold));
  scaffold->setBody(buildBody());
  new RefreshShortcut(scaffold, [this] { return refresh(); });
  body_ = scaffold;
  hostLayout_->addWidget(scaffold);
  scaffold->show();
}

// The failure is checked before the response. While a reload runs, the state is running and the
// earlier response is still there, so the list stays in view; without one the spinner shows.
QWidget* DeveloperDocsPage::buildBody() {
  if (state_ == LoadState::none) return spinner(this);
  if (state_ == LoadState::failed) return errorState(error_, [this] { launch(refresh(), kTag); }, this);
  if (!response_) return spinner(this);
  return buildList(*response_);
}

QWidget* DeveloperDocsPage::buildList(const DeveloperDocsResponse& response) {
  const DrevikAppTheme& theme = themeOf(this);
  QList<DeveloperDocsSection> sections;
  for (const DeveloperDocsSection& section : response.sidebar) {
    if (!section.items.isEmpty()) sections.append(section);
  }
  // When the sidebar has no section with items, the flat page list is shown as one section under
  // the current page's section label, which buildList() leaves out if it is empty.
  if (sections.isEmpty()) {
    DeveloperDocsSection fallback;
    fallback.label = response.page.sectionLabel;
    fallback.items = response.pages;
    sections.append(fallback);
  }
  QVBoxLayout* column = nullptr;
  QScrollArea* scroll = scrollColumn(QStringLiteral("devdocs-list"), column, this);
  QWidget* content = scroll->widget();
  column->setSpacing(8);
  for (const DeveloperDocsSection& section : sections) {
    if (!section.label.isEmpty()) {
      column->addWidget(label(section.label, content, &theme.text.titleSmall, QStringLiteral("devdocs-section-label")));
    }
    for (const DeveloperDocListItem& item : section.items) {
      // The item is copied into the callback: a reload replaces response_ while this tile may
      // still exist.
      auto* tile = new TapBox([this, item] { openDoc(item); }, content);
      tile->setObjectName(QStringLiteral("devdocs-tile"));
      tile->setProperty("slugPath", item.slugPath);
      setThemeSurface(tile, ThemeSurface::card);
      auto* row = new QHBoxLayout(tile);
      row->setContentsMargins(16, 12, 16, 12);
      row->setSpacing(12);
      auto* icon = new QLabel(tile);
      icon->setPixmap(AppIcon::icon(iconForSection(item.section), theme.colors.onSurface).pixmap(20, 20));
      row->addWidget(icon);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(label(item.title, tile, &theme.text.titleMedium, QStringLiteral("devdocs-tile-title")));
      QLabel* subtitle = label(item.sectionLabel, tile, nullptr, QStringLiteral("devdocs-tile-subtitle"));
      setTextColor(subtitle, mutedColor(this));
      texts->addWidget(subtitle);
      row->addLayout(texts, 1);
      auto* chevron = new QLabel(tile);
      chevron->setPixmap(AppIcon::icon(LucideGlyph::chevronRight, mutedColor(this)).pixmap(18, 18));
      row->addWidget(chevron);
      // Runs after the labels have been added, so it finds them all; with the mouse let through, a
      // tap anywhere on the tile reaches the TapBox.
      for (QLabel* l : tile->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
      column->addWidget(tile);
    }
  }
  column->addStretch(1);
  return scroll;
}

// Pushes a detail page in the list's language. An empty href still gives a usable web address, as
// webUrl() then falls back to the docs start page. Without a Navigator above this widget the tap
// does nothing.
void DeveloperDocsPage::openDoc(const DeveloperDocListItem& item) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  DocDetailPage::Values values;
  values.title = item.title;
  values.locale = locale_.isEmpty() ? currentLocale() : locale_;
  values.slug = item.slugPath;
  const QUrl base = config_.apiBaseUrl();
  values.webUrl = webUrl(base, item.href);
  values.webUrlFor = [base](const QString& path) { return webUrl(base, path); };
  values.apiBaseUrl = base;
  navigator->pushRoute(new DocDetailPage(std::move(values), docsService_, guideService_, facilities_));
}

}  // namespace vorlix
