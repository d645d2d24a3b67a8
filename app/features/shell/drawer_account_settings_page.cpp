#include "app/features/shell/drawer_account_settings_page.h"

#include <QAccessible>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/legal_document_page.h"
#include "app/features/shell/settings_list_tile.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

constexpr char32_t kUserGlyph = 0xE19F;     // user
constexpr char32_t kCameraGlyph = 0xE064;   // camera
constexpr char32_t kTermsGlyph = 0xE0CC;    // file-text
constexpr char32_t kPrivacyGlyph = 0xE158;  // shield
constexpr char32_t kDeleteGlyph = 0xE18E;   // trash-2

constexpr int kAvatarSize = 88;
constexpr int kBadgeSize = 28;

const char* const kTag = "[account]";

QString typeMessage(const AppStrings& s) {
  return pickText(s, u"Choose a JPG, PNG, WebP, or GIF image.", u"请选择 JPG、PNG、WebP 或 GIF 图片。");
}
QString sizeMessage(const AppStrings& s) {
  return pickText(s, u"The image must be 2 MB or smaller.", u"图片不能超过 2 MB。");
}
QString failureMessage(const AppStrings& s) {
  return pickText(s, u"Could not update your profile photo.", u"头像更新失败，请重试。");
}
QString successMessage(const AppStrings& s) {
  return pickText(s, u"Profile photo updated.", u"头像已更新。");
}

QString firstGrapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return text.left(end > 0 ? end : text.size());
}

// The round photo: the label's initial on a light tint of the primary colour (a user glyph
// when the label is empty), covered by the network image once it has loaded. Hidden from
// assistive technology.
class DrawerAccountAvatar : public QWidget {
 public:
  DrawerAccountAvatar(const QString& label, const QString& avatarUrl, int size, ImageFileCache* cache,
                      QWidget* parent)
      : QWidget(parent), cache_(cache) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
    followTheme(this);
    setContent(label, avatarUrl);
  }

  // A new name or photo in place: the image is made or dropped only when the photo comes or goes.
  void setContent(const QString& label, const QString& avatarUrl) {
    const QString initial = firstGrapheme(label.trimmed()).toUpper();
    if (initial != initial_) {
      initial_ = initial;
      update();
    }
    const QString url = avatarUrl.trimmed();
    if (url.isEmpty()) {
      delete image_;
      image_ = nullptr;
      url_.clear();
      return;
    }
    if (!image_) {
      image_ = new CachedNetworkImage(this, cache_);
      image_->setObjectName(QStringLiteral("app-drawer-account-avatar-image"));
      image_->setAttribute(Qt::WA_TransparentForMouseEvents);
      image_->setExcludeFromSemantics(true);
      image_->setFit(ImageFit::cover);
      image_->setAlignment(Qt::AlignCenter);
      image_->setGeometry(rect());
      image_->setMask(QRegion(rect(), QRegion::Ellipse));
      image_->show();
    }
    if (url != url_) {
      url_ = url;
      image_->setUrl(url);
    }
  }

  CachedNetworkImage* image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = theme.colors.primary;
    tint.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(QRectF(rect()));
    if (initial_.isEmpty()) {
      const qreal glyph = width() * 0.42;
      AppIcon::paint(&p, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), kUserGlyph,
                     theme.colors.primary);
      return;
    }
    QFont f = font();
    f.setPixelSize(std::max(1, qRound(width() * 0.38)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(theme.colors.primary);
    p.drawText(rect(), Qt::AlignCenter, initial_);
  }

 private:
  ImageFileCache* cache_;
  QString initial_;
  QString url_;
  CachedNetworkImage* image_ = nullptr;
};

// A translucent veil with a turning progress arc, over the photo while it uploads.
class UploadVeil : public QWidget {
 public:
  explicit UploadVeil(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_ = startTimer(40);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != timer_) return QWidget::timerEvent(event);
    angle_ = (angle_ + 24) % 360;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(QRectF(rect()));
    const QRectF arc = QRectF(rect()).adjusted(width() / 3.0, height() / 3.0, -width() / 3.0, -height() / 3.0);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(arc, -angle_ * 16, 270 * 16);
  }

 private:
  int timer_ = 0;
  int angle_ = 0;
};

// The badge with the camera glyph at the photo's lower right.
class CameraBadge : public QWidget {
 public:
  explicit CameraBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(kBadgeSize, kBadgeSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.colors.surface, 2));
    p.setBrush(theme.colors.primary);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    AppIcon::paint(&p, QRectF(7, 7, kBadgeSize - 14, kBadgeSize - 14), kCameraGlyph, theme.colors.onPrimary);
  }
};

// The photo as one round button that starts a replacement; no tap while uploading.
class EditableAccountAvatar : public QAbstractButton {
 public:
  EditableAccountAvatar(const QString& label, const QString& avatarUrl, bool uploading,
                        const QString& actionLabel, const QString& uploadingLabel,
                        std::function<void()> onTap, ImageFileCache* cache, QWidget* parent = nullptr)
      : QAbstractButton(parent), actionLabel_(actionLabel), uploadingLabel_(uploadingLabel),
        onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("app-drawer-change-avatar-button"));
    setFixedSize(kAvatarSize, kAvatarSize);
    setToolTip(actionLabel_);
    setFocusPolicy(Qt::StrongFocus);
    avatar_ = new DrawerAccountAvatar(label, avatarUrl, kAvatarSize, cache, this);
    badge_ = new CameraBadge(this);
    badge_->move(kAvatarSize - kBadgeSize, kAvatarSize - kBadgeSize);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (uploading_ || !onTap_) return;
      std::function<void()> action = onTap_;
      action();
    });
    setUploading(uploading);
  }

  DrawerAccountAvatar* avatar() const { return avatar_; }

  void setLabels(const QString& actionLabel, const QString& uploadingLabel) {
    if (actionLabel == actionLabel_ && uploadingLabel == uploadingLabel_) return;
    actionLabel_ = actionLabel;
    uploadingLabel_ = uploadingLabel;
    setToolTip(actionLabel_);
    setUploading(uploading_);
  }

  void setUploading(bool uploading) {
    uploading_ = uploading;
    if (uploading && !veil_) {
      veil_ = new UploadVeil(this);
      veil_->setGeometry(rect());
      veil_->show();
      badge_->raise();
    } else if (!uploading && veil_) {
      delete veil_;
      veil_ = nullptr;
    }
    setEnabled(!uploading);
    setCursor(uploading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(uploading ? uploadingLabel_ : actionLabel_);
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  bool isUploading() const { return uploading_; }

 protected:
  // One round tap target.
  bool hitButton(const QPoint& pos) const override {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    const qreal r = width() / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
  }
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(themeOf(this).colors.primary, 2));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }

 private:
  QString actionLabel_;
  QString uploadingLabel_;
  std::function<void()> onTap_;
  DrawerAccountAvatar* avatar_ = nullptr;
  CameraBadge* badge_ = nullptr;
  UploadVeil* veil_ = nullptr;
  bool uploading_ = false;
};

// The avatar section: the editable photo, centred, the error text below it, a thin line under.
class AvatarSection : public QWidget {
 public:
  explicit AvatarSection(QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("app-drawer-account-avatar-section"));
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), themeOf(this).components.divider.color);
  }
};

class DrawerAccountSettingsPage : public QWidget {
 public:
  DrawerAccountSettingsPage(AuthSessionController& authSession, DrawerAccountSettingsPageOptions options,
                            QWidget* parent)
      : QWidget(parent), authSession_(&authSession), options_(std::move(options)) {
    setObjectName(QStringLiteral("app-drawer-account-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scaffold_ = new PageScaffold;
    appBar_ = new AppBar;
    scaffold_->setAppBar(appBar_);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scaffold_->setBody(scroll_);
    layout->addWidget(scaffold_);
    connect(authSession_, &AuthSessionController::changed, this, [this] { scheduleRebuild(); });
    build();
    rebuild();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) scheduleRebuild();
    if (event->type() == QEvent::PaletteChange) {
      paintErrorColor();
      scheduleRebuild();
    }
  }
  bool event(QEvent* event) override {
    // Made before it joined its window, the first build read the default texts.
    if (event->type() == QEvent::ParentChange) scheduleRebuild();
    return QWidget::event(event);
  }

 private:
  void scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  }

  // The page's widgets, once; `rebuild` sets what they show.
  void build() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);

    auto* section = new AvatarSection;
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 8, 0, 20);
    sectionColumn->setSpacing(10);
    avatar_ = new EditableAccountAvatar(
        QString(), QString(), uploadingAvatar_, QString(), QString(),
        [this] { launch(pickAndUploadAvatar(), QLatin1String(kTag)); }, options_.imageCache);
    sectionColumn->addWidget(avatar_, 0, Qt::AlignHCenter);
    errorLabel_ = new QLabel;
    errorLabel_->setObjectName(QStringLiteral("app-drawer-avatar-error"));
    errorLabel_->setAlignment(Qt::AlignHCenter);
    errorLabel_->setWordWrap(true);
    paintErrorColor();
    sectionColumn->addWidget(errorLabel_);
    showAvatarError();
    column->addWidget(section);
    column->addSpacing(8);

    nameTile_ = new SettingsListTile(kUserGlyph, QString());
    nameTile_->setObjectName(QStringLiteral("app-drawer-account-name-tile"));
    nameTile_->setSubtitleWraps(true);
    nameTile_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(nameTile_);

    termsTile_ = new SettingsListTile(kTermsGlyph, QString(), {},
                                      [this] { openLegalDocument(QStringLiteral("terms")); });
    termsTile_->setObjectName(QStringLiteral("app-drawer-terms-tile"));
    termsTile_->setShowsChevron(true);
    column->addWidget(termsTile_);
    privacyTile_ = new SettingsListTile(kPrivacyGlyph, QString(), {},
                                        [this] { openLegalDocument(QStringLiteral("privacy")); });
    privacyTile_->setObjectName(QStringLiteral("app-drawer-privacy-tile"));
    privacyTile_->setShowsChevron(true);
    column->addWidget(privacyTile_);

    if (options_.offersAccountDeletion || options_.accountDeletionBuilder) {
      column->addSpacing(16);
      column->addWidget(settingsDivider());
      deleteTile_ = new SettingsListTile(kDeleteGlyph, QString(), {}, [this] { requestAccountDeletion(); });
      deleteTile_->setObjectName(QStringLiteral("app-drawer-delete-account-tile"));
      deleteTile_->setShowsChevron(true);
      column->addWidget(deleteTile_);
    }
    column->addStretch(1);
    scroll_->setWidget(content);
  }

  void rebuild() {
    rebuildPending_ = false;
    const AppStrings& s = strings(this);
    appBar_->setTitle(s.accountLabel);
    const std::optional<AuthUser>& user = authSession_->user();
    const QString label = drawerAccountLabel(s, user);

    avatar_->avatar()->setContent(label, user ? user->avatarUrl.value_or(QString()) : QString());
    avatar_->setLabels(pickText(s, u"Change photo", u"更换头像"), pickText(s, u"Uploading…", u"上传中…"));

    const QString email = user ? user->email.value_or(QString()).trimmed() : QString();
    nameTile_->setTexts(label, email.isEmpty() ? QString() : withCharacterBreakOpportunities(email));
    nameTile_->setSubtitleAccessibleText(email);
    termsTile_->setTexts(pickText(s, u"Terms of Service", u"用户协议"), {});
    privacyTile_->setTexts(pickText(s, u"Privacy Policy", u"隐私政策"), {});
    if (deleteTile_) {
      deleteTile_->setTexts(pickText(s, u"Delete account", u"删除账号"),
                            pickText(s, u"Permanently delete the account and its associated personal data",
                                     u"永久删除账号及与其关联的个人数据"));
      deleteTile_->setAccentColor(themeOf(this).colors.error);
    }
  }

  // The error text in the theme's error colour, again after a theme change.
  void paintErrorColor() {
    if (!errorLabel_) return;
    errorLabel_->setStyleSheet(
        QStringLiteral("color: %1;").arg(themeOf(this).colors.error.name(QColor::HexArgb)));
  }

  void showAvatarError() {
    if (!errorLabel_) return;
    errorLabel_->setText(avatarError_.value_or(QString()));
    errorLabel_->setVisible(avatarError_.has_value());
    errorLabel_->setAccessibleName(avatarError_.value_or(QString()));
    QAccessibleEvent event(errorLabel_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }

  void setUploading(bool uploading) {
    uploadingAvatar_ = uploading;
    if (avatar_) avatar_->setUploading(uploading);
  }

  void setAvatarError(std::optional<QString> error) {
    avatarError_ = std::move(error);
    showAvatarError();
  }

  void fail(const QString& message) {
    setUploading(false);
    setAvatarError(message);
  }

  QCoro::Task<void> pickAndUploadAvatar() {
    const AppStrings& s = strings(this);
    if (uploadingAvatar_) co_return;
    setUploading(true);
    setAvatarError(std::nullopt);
    QPointer<DrawerAccountSettingsPage> self(this);
    bool failed = false;
    try {
      const std::optional<DeviceImageFile> picked = co_await selectGalleryImage(this, options_.imageSelector);
      if (!self) co_return;
      if (!picked) {
        setUploading(false);
        co_return;
      }
      const std::optional<QString> mimeType = avatarMimeType(picked->mimeType, picked->name);
      if (!mimeType) {
        fail(typeMessage(s));
        co_return;
      }
      const qint64 length = picked->length();
      if (length > kAvatarMaxBytes) {
        fail(sizeMessage(s));
        co_return;
      }
      if (length < 1) {
        fail(failureMessage(s));
        co_return;
      }
      const QByteArray bytes = co_await picked->readAsBytes();
      if (!self) co_return;
      if (bytes.isEmpty() || bytes.size() > kAvatarMaxBytes) {
        fail(bytes.size() > kAvatarMaxBytes ? sizeMessage(s) : failureMessage(s));
        co_return;
      }
      // The base name only: the local path stays on this machine.
      const QString fileName = QFileInfo(picked->name).fileName();
      AuthSessionController* session = authSession_;
      co_await session->uploadAvatar(bytes, *mimeType, fileName);
      if (!self) co_return;
      setUploading(false);
      setAvatarError(std::nullopt);
      AppToast::show(this, successMessage(s), AppToastTone::success);
    } catch (...) {
      failed = true;
    }
    if (failed && self) fail(failureMessage(s));
  }

  void openLegalDocument(const QString& documentId) {
    Navigator* navigator = Navigator::maybeOf(this);
    if (!navigator) return;
    navigator->pushRoute(new LegalDocumentPage(*authSession_, documentId));
  }

  void requestAccountDeletion() {
    Navigator* navigator = Navigator::maybeOf(this);
    if (!navigator) return;
    if (options_.accountDeletionBuilder) {
      if (QWidget* page = options_.accountDeletionBuilder(this)) navigator->pushRoute(page);
      return;
    }
    // Whoever pushed this page opens the deletion page once it has closed.
    Route* route = Navigator::routeOf(this);
    if (route && route->navigator() == navigator && route->isCurrent()) navigator->pop(QVariant(true));
  }

  AuthSessionController* authSession_;
  DrawerAccountSettingsPageOptions options_;
  PageScaffold* scaffold_ = nullptr;
  AppBar* appBar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<EditableAccountAvatar> avatar_;
  QPointer<QLabel> errorLabel_;
  SettingsListTile* nameTile_ = nullptr;
  SettingsListTile* termsTile_ = nullptr;
  SettingsListTile* privacyTile_ = nullptr;
  SettingsListTile* deleteTile_ = nullptr;
  bool uploadingAvatar_ = false;
  std::optional<QString> avatarError_;
  bool rebuildPending_ = false;
};

}  // namespace

QWidget* createDrawerAccountSettingsPage(AuthSessionController& authSession,
                                         DrawerAccountSettingsPageOptions options, QWidget* parent) {
  return new DrawerAccountSettingsPage(authSession, std::move(options), parent);
}

std::optional<QString> avatarMimeType(const std::optional<QString>& declaredType, const QString& fileName) {
  if (declaredType) {
    QString type = declaredType->trimmed().toLower();
    const qsizetype semicolon = type.indexOf(QLatin1Char(';'));
    if (semicolon >= 0) type = type.left(semicolon);
    type = type.trimmed();
    if (!type.isEmpty()) {
      if (type == QLatin1String("image/jpg")) type = QStringLiteral("image/jpeg");
      static const QStringList accepted{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                        QStringLiteral("image/webp"), QStringLiteral("image/gif")};
      if (accepted.contains(type)) return type;
      return std::nullopt;
    }
  }
  const QString name = fileName.toLower();
  if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg"))) {
    return QStringLiteral("image/jpeg");
  }
  if (name.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
  if (name.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
  if (name.endsWith(QLatin1String(".gif"))) return QStringLiteral("image/gif");
  return std::nullopt;
}

QString drawerAccountLabel(const AppStrings& strings, const std::optional<AuthUser>& user) {
  if (user) {
    const QString name = user->displayName.value_or(QString()).trimmed();
    if (!name.isEmpty()) return name;
    const QString email = user->email.value_or(QString()).trimmed();
    if (!email.isEmpty()) {
      const qsizetype at = email.indexOf(QLatin1Char('@'));
      return at >= 1 ? email.left(at) : email;
    }
  }
  return strings.accountLabel;
}

QString withCharacterBreakOpportunities(const QString& text) {
  if (text.isEmpty()) return text;
  QString out;
  out.reserve(text.size() * 2);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
    if (start > 0) out.append(QChar(0x200B));
    out.append(QStringView(text).mid(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace vorlix
