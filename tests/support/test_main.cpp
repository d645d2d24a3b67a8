#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/platform/system/temporary_files.h"

// One QApplication for the whole test binary, on the offscreen platform unless told otherwise.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // As in the app: the web engine loads on first use and needs shared GL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("VorlixTests"));
  QCoreApplication::setApplicationName(QStringLiteral("vorlix-tests"));
  ::testing::InitGoogleTest(&argc, argv);
  // As the app does, every temporary folder goes below one of this run's own, removed at the end:
  // a download still waiting when the last test ends would otherwise leave its folder behind.
  QTemporaryDir temporary(QDir(QDir::tempPath()).filePath(QStringLiteral("vorlix-tests-XXXXXX")));
  if (temporary.isValid()) vorlix::setInstanceTemporaryFolder(temporary.path());
  const int result = RUN_ALL_TESTS();
  vorlix::setInstanceTemporaryFolder(QString());
  return result;
}
