#pragma once
// The project sidebar of the AI development page: the New chat row, the header with the
// project actions and the list of projects with their chats. It keeps no state of its own:
// it reads the page and calls its operations.

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AiDevelopmentPage;
class KeyedRows;

class DevelopmentSidebar : public QWidget {
  Q_OBJECT

 public:
  // `narrow`: the sidebar sits in the folding "Projects" section above the messages.
  DevelopmentSidebar(AiDevelopmentPage& page, bool narrow, QWidget* parent = nullptr);

  // Shows the page's state as it is now: the rows it has are updated in place, rows come and
  // go with their project or chat.
  void refresh();
  // Whether there is any project section to show.
  static bool hasSections(const AiDevelopmentPage& page);
  // Paths in list order: the recent ones, then the open ones not among them.
  static QStringList projectPaths(const AiDevelopmentPage& page);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* makeHeader();
  void showProjectActions(const QString& path, QWidget* anchor);

  AiDevelopmentPage& page_;
  bool narrow_;
  QVBoxLayout* column_;
  QPushButton* newChat_;
  QLabel* headerTitle_;
  QList<QToolButton*> headerButtons_;
  QLabel* empty_;
  KeyedRows* projects_;
};

}  // namespace vorlix
