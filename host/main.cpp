#include <QApplication>
#include <QWidget>

#include "app/main.h"
#include "app/platform/incoming_links.h"
#include "app/platform/method_channel.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();

  vorlix::MethodChannelRegistry channels;
  vorlix::IncomingLinks links;
  vorlix::HostContext context{arguments, &channels, &links};
  auto runtime = vorlix::startApp(context);
  if (!runtime) return 1;

  QWidget* root = runtime->rootWidget();
  root->setWindowTitle(QStringLiteral("Vorlix"));
  root->move(10, 10);
  root->resize(1280, 720);
  root->show();
  return application.exec();
}
