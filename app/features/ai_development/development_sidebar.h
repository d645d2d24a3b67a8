#pragma once
// The project sidebar of the AI development page: the New chat row, the header with the
// project actions and the list of projects with their chats. It keeps no state of its own:
// it reads the page and calls its operations.

#include <QWidget>

class QVBoxLayout;

namespace vorlix {

class AiDevelopmentPage;

class DevelopmentSidebar : public QWidget {
  Q_OBJECT

 public:
  // `narrow`: the sidebar sits in the folding "Projects" section above the messages.
  DevelopmentSidebar(AiDevelopmentPage& page, bool narrow, QWidget* parent = nullptr);

  // Shows the page's state as it is now.
  void refresh();
  // Whether there is any project section to show.
  static bool hasSections(const AiDevelopmentPage& page);
  // Paths in list order: the recent ones, then the open ones not among them.
  static QStringList projectPaths(const AiDevelopmentPage& page);

 private:
  QWidget* newChatShortcut();
  QWidget* header();
  QWidget* projectRows(const QString& path);
  void projectChats(const QString& path, QVBoxLayout* into);
  void showProjectActions(const QString& path, QWidget* anchor);

  AiDevelopmentPage& page_;
  bool narrow_;
  QVBoxLayout* column_;
};

}  // namespace vorlix
