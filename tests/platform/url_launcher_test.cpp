#include "app/platform/system/url_launcher.h"

#include <QDesktopServices>
#include <QObject>

#include <gtest/gtest.h>

namespace vorlix {
namespace {

class UrlSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> received;
 public slots:
  void open(const QUrl& url) { received.append(url); }
};

TEST(SystemUrlLauncher, HandsTheUrlToTheDesktop) {
  UrlSink sink;
  // The desktop's handler for the scheme receives the URL instead of a real browser.
  QDesktopServices::setUrlHandler("vorlix-test", &sink, "open");
  SystemUrlLauncher launcher;
  const QUrl url("vorlix-test://checkout/session?id=42");
  EXPECT_TRUE(launcher.openExternal(url));
  EXPECT_EQ(sink.received, QList<QUrl>{url});
  EXPECT_FALSE(launcher.openExternal(QUrl()));
  EXPECT_FALSE(launcher.openExternal(QUrl("no scheme at all")));
  EXPECT_EQ(sink.received.size(), 1);
  QDesktopServices::unsetUrlHandler("vorlix-test");
}

}  // namespace
}  // namespace vorlix

#include "url_launcher_test.moc"
