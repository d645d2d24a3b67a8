#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/features/support/support_models.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vorlix {

class AppBar;
class AuthSessionController;
class FileDialogs;
class KeyedRows;
class ModalSelectField;
class SupportService;

// The entry to self-help: public articles and how-to videos in the help language (Chinese
// or English, set once from the app's language and then only by its own select), search and
// category filters, and the way to the user's questions.
class HelpCenterPage : public QWidget {
  Q_OBJECT
 public:
  // `onOpenServiceActivation` serves the store-mode notice, which the desktop never shows.
  // `openGuide` opens a guide's video for the help language (none: guides are not tappable).
  using GuideOpener = std::function<void(QWidget* context, const HelpGuide& guide, const QString& language)>;
  HelpCenterPage(std::function<void()> onOpenDocs, std::function<void()> onOpenServiceActivation,
                 SupportService& service, AuthSessionController& session, FileDialogs* dialogs = nullptr,
                 QWidget* parent = nullptr);

  std::optional<QString> language() const { return language_; }
  QString categoryFilter() const { return category_; }
  void setLanguage(const QString& language);
  void setGuideOpener(GuideOpener opener) { openGuide_ = std::move(opener); }
  bool isLoadingArticles() const { return !articles_ && !articlesFailed_; }
  bool isLoadingGuides() const { return !guides_ && !guidesFailed_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load(const QString& language);
  void reloadArticles();
  void reloadGuides();
  QCoro::Task<void> fetchArticles(int generation, QString language);
  QCoro::Task<void> fetchGuides(int generation, QString language);
  void tickets(bool create);
  void retranslate();
  void rebuildChips();
  void updateChips();
  void rebuildArticles();
  void rebuildGuides();
  KeyedRows* prepareArea(QWidget* area, const QString& mode, QString& shownMode, KeyedRows*& rows,
                         std::function<void()> retry);

  std::function<void()> onOpenDocs_;
  std::function<void()> onOpenServiceActivation_;
  SupportService& service_;
  AuthSessionController& session_;
  FileDialogs* dialogs_;
  GuideOpener openGuide_;

  std::optional<QString> language_;
  QString category_;
  int articlesGeneration_ = 0;
  int guidesGeneration_ = 0;
  std::optional<QList<HelpArticle>> articles_;
  bool articlesFailed_ = false;
  std::optional<QList<HelpGuide>> guides_;
  bool guidesFailed_ = false;

  AppBar* bar_ = nullptr;
  QLabel* intro_ = nullptr;
  QPushButton* contact_ = nullptr;
  QPushButton* docs_ = nullptr;
  QPushButton* mine_ = nullptr;
  ModalSelectField* languageField_ = nullptr;
  QLabel* searchLabel_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* counter_ = nullptr;
  QWidget* quickChips_ = nullptr;
  QWidget* categoryChips_ = nullptr;
  QLabel* guidesHeading_ = nullptr;
  QWidget* guidesArea_ = nullptr;
  QLabel* articlesHeading_ = nullptr;
  QWidget* articlesArea_ = nullptr;
  // What each area shows now ("failed", "busy", "none" or "list") and its list's rows.
  QString guidesMode_;
  QString articlesMode_;
  KeyedRows* guideRows_ = nullptr;
  KeyedRows* articleRows_ = nullptr;
};

// One help article: title, summary, the update date, prerequisites, numbered steps and a way
// to contact support. Texts follow the help language.
class HelpArticlePage : public QWidget {
  Q_OBJECT
 public:
  HelpArticlePage(HelpArticle article, QString language, std::function<void()> onContactSupport,
                  bool storeMode = false, std::function<void()> onOpenServiceActivation = {},
                  QWidget* parent = nullptr);

 private:
  HelpArticle article_;
};

namespace help_detail {
// The quick-search chips of a help language.
QStringList quickSearches(const QString& language);
// "Updated" + a space + the long date of the local time, in the help language.
QString updatedLine(const QDateTime& at, const QString& language);
}  // namespace help_detail

}  // namespace vorlix
