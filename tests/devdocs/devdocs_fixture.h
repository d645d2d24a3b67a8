#pragma once
// What the developer docs tests share: the developer fixture (stand-in with the demo account
// signed in, session, API client, window) with the demo developer data, the two docs services
// and a launcher that records what it is asked to open.

#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "app/features/developer_docs/developer_docs_guide_service.h"
#include "app/features/developer_docs/developer_docs_page.h"
#include "app/features/developer_docs/developer_docs_service.h"
#include "app/platform/page_scaffold.h"
#include "tests/developer/developer_fixture.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/standin/docs_routes.h"

namespace vorlix::test {

class DevDocsFixture : public DeveloperFixture {
 protected:
  void SetUp() override {
    DeveloperFixture::SetUp();
    seedDemoDeveloper(platform.state(), orgId, clock.now());
    docs = std::make_unique<DeveloperDocsService>(*api);
    guide = std::make_unique<DeveloperDocsGuideService>(*api);
  }

  void TearDown() override {
    DeveloperFixture::TearDown();
    docs.reset();
    guide.reset();
  }

  DeveloperDocsFacilities facilities() { return {&launcher, &clipboard}; }

  DeveloperDocsPage* openDocs(std::optional<QString> slug = std::nullopt, const AppStrings& table = englishStrings,
                              QSize size = QSize(1100, 760)) {
    auto* page = new DeveloperDocsPage(config(AppEnvironment::dev), *docs, *guide, std::move(slug), facilities());
    show(page, table, size);
    return page;
  }

  StandInDocsData& docsData() { return platform.state().feature<StandInDocsData>(); }

  // The visible top page of the navigator.
  QWidget* topPage() const {
    Route* route = navigator ? navigator->currentRoute() : nullptr;
    return route ? route->entry() : nullptr;
  }
  // The detail page shown on top (inside the docs page when it opened with a slug).
  QWidget* topDetail() const {
    QWidget* top = topPage();
    if (!top) return nullptr;
    if (top->objectName() == QLatin1String("devdocs-detail")) return top;
    for (QWidget* w : top->findChildren<QWidget*>(QStringLiteral("devdocs-detail"))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QString titleOf(QWidget* page) const {
    if (!page) return {};
    auto* bar = page->findChild<AppBar*>();
    return bar ? bar->title() : QString();
  }
  // Waits until the top detail page shows its loaded body.
  QTextEdit* waitForBody() const {
    QTextEdit* body = nullptr;
    waitUntil([&] {
      QWidget* detail = topDetail();
      if (!detail) return false;
      for (QTextEdit* w : detail->findChildren<QTextEdit*>(QStringLiteral("devdocs-body"))) {
        if (w->isVisible()) body = w;
      }
      return body != nullptr;
    });
    return body;
  }

  // Clicks the link of the body whose target is `href`, where it is drawn.
  static bool clickLink(QTextEdit* body, const QString& href) {
    for (QTextBlock block = body->document()->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.charFormat().anchorHref() != href) continue;
        QTextCursor cursor(body->document());
        cursor.setPosition(fragment.position() + fragment.length() / 2);
        const QPoint at = body->cursorRect(cursor).center();
        drive::click(body->viewport(), at);
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<DeveloperDocsService> docs;
  std::unique_ptr<DeveloperDocsGuideService> guide;
  RecordingUrlLauncher launcher;
};

}  // namespace vorlix::test
