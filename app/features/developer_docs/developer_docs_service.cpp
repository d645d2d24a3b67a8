/*
 * Asks the docs endpoint for one reply, which carries the page list and a chosen page, and answers
 * a 404 from a fixed table instead. On that path loadDocs calls bundledDocs, which builds both
 * pages in one language, picks one by slug and derives the sidebar, contents and neighbours from
 * the same list. Nothing is cached: each fallback reads the markdown resources again.
 */
#include "app/features/developer_docs/developer_docs_service.h"

#include <QFile>
#include <QRegularExpression>

#include <exception>

#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"

namespace vorlix {
namespace developer_docs_detail {
namespace {

const QString kDocsPath = QStringLiteral("/api/docs/mobile");
// Must equal the slugPath of its table row, since bundledDocs compares the two to set
// specialSection.
const QString kGuideSlug = QStringLiteral("api-key/integration-guide");

struct BundledPage {
  const char* slugPath;
  const char* resource;  // body file, "<name>.<locale>.md"
  const char16_t* titleEn;
  const char16_t* titleZh;
  const char* section;
  const char16_t* labelEn;
  const char16_t* labelZh;
  int order;
};

// Row order matters, not the order field: the first row is the default page, previous and next
// follow the rows, and bundledDocs files rows 0 and 1 under fixed sidebar sections. A new row
// needs a sidebar entry there too.
const BundledPage kBundledPages[] = {
    {"api-key/integration-guide", "api-key", u"API key integration", u"集成指南", "api-key", u"API Key", u"API 密钥", 20},
    {"billing", "billing", u"Usage and billing", u"用量与计费", "billing", u"Billing", u"计费", 70},
};

// The name "billing" with chinese set reads ":/developer_docs/billing.zh.md". A resource that
// cannot be opened gives an empty body, so the page is still served, with no contents.
QString readBody(const char* name, bool chinese) {
  QFile file(QStringLiteral(":/developer_docs/%1.%2.md")
                 .arg(QString::fromLatin1(name), chinese ? QStringLiteral("zh") : QStringLiteral("en")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QList<DeveloperDocPage> bundledPages(bool chinese) {
  QList<DeveloperDocPage> pages;
  for (const BundledPage& b : kBundledPages) {
    DeveloperDocPage page;
    page.slugPath = QString::fromLatin1(b.slugPath);
    page.slug = page.slugPath.split(QLatin1Char('/'));
    page.href = QStringLiteral("/dashboard/docs/") + page.slugPath;
    page.title = QString::fromUtf16(chinese ? b.titleZh : b.titleEn);
    page.section = QString::fromLatin1(b.section);
    page.sectionLabel = QString::fromUtf16(chinese ? b.labelZh : b.labelEn);
    page.order = b.order;
    page.body = readBody(b.resource, chinese);
    page.localeFallback = true;
    pages.append(page);
  }
  return pages;
}

DeveloperDocListItem listItemFromPage(const DeveloperDocPage& page) {
  DeveloperDocListItem item;
  item.slug = page.slug;
  item.slugPath = page.slugPath;
  item.href = page.href;
  item.title = page.title;
  item.section = page.section;
  item.sectionLabel = page.sectionLabel;
  item.order = page.order;
  item.localeFallback = page.localeFallback;
  return item;
}

// The result points into the caller's list and is valid only while that list lives unchanged. The
// match is exact, including case.
const DeveloperDocPage* bundledPageBySlug(const QList<DeveloperDocPage>& pages, const QString& slug) {
  for (const DeveloperDocPage& page : pages) {
    if (page.slugPath == slug) return &page;
  }
  return nullptr;
}

// Finds the page's row by slugPath and steps by offset. With two pages, billing is at 1: offset -1
// gives page 0, while +1 gives 2, past the end, so nothing.
std::optional<DeveloperDocListItem> neighborForBundledPage(const QList<DeveloperDocPage>& pages,
                                                           const DeveloperDocPage& page, int offset) {
  qsizetype index = -1;
  for (qsizetype i = 0; i < pages.size(); ++i) {
    if (pages[i].slugPath == page.slugPath) {
      index = i;
      break;
    }
  }
  if (index < 0) return std::nullopt;
  const qsizetype target = index + offset;
  if (target < 0 || target >= pages.size()) return std::nullopt;
  return listItemFromPage(pages[target]);
}

// Upper-case letters fail here, so tocSlug lower-cases the text first.
bool isAsciiAlphanumeric(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

}  // namespace

// "(API) Key 2.0" becomes "-api-key-2-0" and then "api-key-2-0". A purely Chinese heading shrinks
// to a single "-", is trimmed to nothing and takes the numbered form. The index counts only there,
// so equal headings otherwise share a slug.
QString tocSlug(const QString& text, int index) {
  const QString lower = text.toLower();
  QString slug;
  bool inRun = false;
  for (QChar c : lower) {
    if (isAsciiAlphanumeric(c)) {
      slug.append(c);
      inRun = false;
    } else if (!inRun) {
      slug.append(QLatin1Char('-'));
      inRun = true;
    }
  }
  qsizetype begin = 0;
  qsizetype end = slug.size();
  while (begin < end && slug[begin] == QLatin1Char('-')) ++begin;
  while (end > begin && slug[end - 1] == QLatin1Char('-')) --end;
  slug = slug.mid(begin, end - begin);
  if (slug.isEmpty()) return QStringLiteral("section-") + QString::number(index + 1);
  return slug;
}

QList<DeveloperDocTocItem> tocForBody(const QString& body) {
  // The pattern's \s is JavaScript's: any white space, so the full-width blank counts too.
  static const QRegularExpression heading(QStringLiteral("^(#{2,3})\\s+(.+)$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  QList<DeveloperDocTocItem> toc;
  for (const QString& line : body.split(QLatin1Char('\n'))) {
    // Trimming also drops indentation and the "\r" of CRLF files. "####" headings don't match,
    // because white space must follow the second or third "#".
    const QRegularExpressionMatch match = heading.match(line.trimmed());
    if (!match.hasMatch()) continue;
    DeveloperDocTocItem item;
    item.text = match.captured(2).trimmed();
    item.level = match.capturedLength(1);
    // The size before appending is this heading's zero-based position, so a third heading without
    // ASCII letters or digits becomes "section-3".
    item.slug = tocSlug(item.text, int(toc.size()));
    toc.append(item);
  }
  return toc;
}

std::optional<DeveloperDocsResponse> bundledDocs(const QString& locale, const std::optional<QString>& slug) {
  const bool chinese = locale == QLatin1String("zh");
  const QList<DeveloperDocPage> pages = bundledPages(chinese);
  const QString wanted = slug.value_or(QString()).trimmed();
  // Points into the local list, so the reply takes a copy of the page below. A slug of blanks only
  // counts as empty here.
  const DeveloperDocPage* page = wanted.isEmpty() ? &pages.first() : bundledPageBySlug(pages, wanted);
  if (!page) return std::nullopt;

  DeveloperDocsResponse response;
  response.locale = chinese ? QStringLiteral("zh") : QStringLiteral("en");
  for (const DeveloperDocPage& p : pages) response.pages.append(listItemFromPage(p));
  DeveloperDocsSection keys;
  keys.section = QStringLiteral("api-key");
  keys.label = chinese ? QStringLiteral("API 密钥") : QStringLiteral("API Key");
  keys.items = {response.pages[0]};
  DeveloperDocsSection billing;
  billing.section = QStringLiteral("billing");
  billing.label = chinese ? QStringLiteral("计费") : QStringLiteral("Billing");
  billing.items = {response.pages[1]};
  response.sidebar = {keys, billing};
  response.page = *page;
  response.toc = tocForBody(page->body);
  response.previous = neighborForBundledPage(pages, *page, -1);
  response.next = neighborForBundledPage(pages, *page, +1);
  if (page->slugPath == kGuideSlug) response.specialSection = kIntegrationGuideSection;
  return response;
}

}  // namespace developer_docs_detail

DeveloperDocsService::DeveloperDocsService(ApiClient& api) : api_(&api) {}

// Both arguments are taken by value because the fallback still needs them after the co_await, when
// the caller's own strings may be gone.
QCoro::Task<DeveloperDocsResponse> DeveloperDocsService::loadDocs(QString locale, std::optional<QString> slug) {
  Json query = Json::object();
  query["locale"] = jsonString(locale);
  if (slug && !slug->isEmpty()) query["slug"] = jsonString(*slug);
  ApiRequestOptions options;
  options.queryParameters = std::move(query);

  std::exception_ptr failure;
  bool notFound = false;
  try {
    const ApiResponse response = co_await api_->get(developer_docs_detail::kDocsPath, std::move(options));
    co_return DeveloperDocsResponse::fromJson(response.data);
  } catch (const ApiRequestException& e) {
    notFound = e.statusCode() == 404;
    // Keeps the original exception alive beyond the handler, so it can be rethrown with its type
    // and details. Exceptions of other types skip the fallback and go straight to the caller.
    failure = std::current_exception();
  }
  if (notFound) {
    if (std::optional<DeveloperDocsResponse> bundled = developer_docs_detail::bundledDocs(locale, slug)) {
      co_return std::move(*bundled);
    }
  }
  // Reached only after the handler has set failure, since success returns inside the try;
  // rethrowing a null pointer would be undefined.
  std::rethrow_exception(failure);
}

}  // namespace vorlix
