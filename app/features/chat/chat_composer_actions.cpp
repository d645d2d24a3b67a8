// The composer's quick-action row (image and translate lead-ins, the room controls entry,
// the model pill) and its attachment chips.

#include <QLayout>
#include <QLocale>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_model_picker.h"
#include "app/features/chat/chat_page.h"

namespace vorlix {

namespace {

constexpr char32_t kImageGlyph = 0xE0F6;      // image
constexpr char32_t kTranslateGlyph = 0xE0FE;  // languages
constexpr char32_t kTasksGlyph = 0xE1BB;      // bot
constexpr int kCompactRowWidth = 430;

QToolButton* quickActionButton(const QString& name, char32_t glyph, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIconSize(QSize(16, 16));
  button->setMinimumHeight(36);
  button->setCursor(Qt::PointingHandCursor);
  button->setProperty("glyph", static_cast<uint>(glyph));
  return button;
}

// Restyles only when the theme's colours changed: the row is refreshed on every page update,
// a growing reply included, and a new style sheet re-polishes the button.
void styleQuickAction(QToolButton* button, const DrevikAppTheme& theme) {
  const QString sheet = QStringLiteral("QToolButton{border:1px solid %1;border-radius:18px;padding:0 12px;"
                                       "font-weight:bold;font-size:12px;color:%2;}"
                                       "QToolButton:disabled{color:%3;border-color:%3;}")
                            .arg(theme.colors.outlineVariant.name(QColor::HexArgb),
                                 theme.colors.onSurface.name(QColor::HexArgb),
                                 [&] {
                                   QColor c = theme.colors.onSurface;
                                   c.setAlphaF(0.38f);
                                   return c.name(QColor::HexArgb);
                                 }());
  if (button->styleSheet() == sheet) return;
  const char32_t glyph = static_cast<char32_t>(button->property("glyph").toUInt());
  button->setIcon(AppIcon::icon(glyph, theme.colors.onSurface));
  button->setStyleSheet(sheet);
}

// Whether two attachment lists hold the same attachments (the bytes are shared, not copied).
bool sameAttachments(const QList<ChatAttachment>& a, const QList<ChatAttachment>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].bytes.constData() != b[i].bytes.constData() || a[i].name != b[i].name ||
        a[i].sizeBytes != b[i].sizeBytes || a[i].kind != b[i].kind)
      return false;
  }
  return true;
}

}  // namespace

void ChatComposerColumn::buildQuickActions(QLayout* row) {
  QPointer<ChatPage> guarded(page_);
  quickImage_ = quickActionButton(QStringLiteral("chat-page-quick-image"), kImageGlyph, quickActions_);
  connect(quickImage_, &QToolButton::clicked, this, [guarded] {
    if (guarded) {
      guarded->seedComposer(pickText(guarded->activeStrings(), u"Generate an image from the following description:",
                                     u"请根据下面描述生成图片："));
    }
  });
  row->addWidget(quickImage_);
  quickTranslate_ = quickActionButton(QStringLiteral("chat-page-quick-translate"), kTranslateGlyph, quickActions_);
  connect(quickTranslate_, &QToolButton::clicked, this, [guarded] {
    if (guarded) {
      guarded->seedComposer(
          pickText(guarded->activeStrings(), u"Translate the following content into English:", u"请把下面内容翻译成英文："));
    }
  });
  row->addWidget(quickTranslate_);
  modelsAndTasks_ = quickActionButton(QStringLiteral("chat-page-models-and-tasks"), kTasksGlyph, quickActions_);
  connect(modelsAndTasks_, &QToolButton::clicked, this, [guarded] {
    if (guarded) guarded->openRoomControls();
  });
  row->addWidget(modelsAndTasks_);

  ModelPicker::Refresh refresh = [guarded]() -> QCoro::Task<QList<ChatModelInfo>> {
    // Not a coroutine: the page's own load is returned as it is.
    if (!guarded) return []() -> QCoro::Task<QList<ChatModelInfo>> { co_return QList<ChatModelInfo>{}; }();
    return guarded->loadModels();
  };
  ModelPicker::Select select = [guarded](const QString& id) {
    if (guarded) launch(guarded->selectModel(id), QStringLiteral("[chat]"));
  };
  modelPicker_ = new ModelPicker(page_->providerLogoSource(), std::move(refresh), std::move(select), quickActions_);
  row->addWidget(modelPicker_);
}

bool ChatComposerColumn::isCompactRow() const {
  // The row is the column's width less the viewport's 16 px padding on both sides.
  return width() - 32 < kCompactRowWidth;
}

void ChatComposerColumn::refreshQuickActions() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  const bool sending = page_->isSending_;
  quickImage_->setText(pickText(s, u"Image", u"图片"));
  quickTranslate_->setText(pickText(s, u"Translate", u"翻译"));
  quickImage_->setEnabled(!sending);
  quickTranslate_->setEnabled(!sending);
  // This one follows the UI locale, not the string table.
  const bool chineseLocale = locale().language() == QLocale::Chinese;
  modelsAndTasks_->setText(chineseLocale ? QString::fromUtf16(u"模型与任务") : QStringLiteral("Models and tasks"));
  modelsAndTasks_->setVisible(page_->sessionId_ && page_->sessionId_->startsWith(QLatin1String("agentic:")));
  for (QToolButton* button : {quickImage_, quickTranslate_, modelsAndTasks_}) styleQuickAction(button, theme);

  modelPicker_->setVisible(page_->isModelPickerShown());
  ModelPickerInputs inputs;
  inputs.models = page_->chatModels_;
  inputs.selectedId = page_->pendingModelId_ ? page_->pendingModelId_ : page_->selectedModelId_;
  inputs.loading = page_->isLoadingModels_ || page_->isSwitchingModel_;
  inputs.enabled = page_->isModelPickerEnabled();
  inputs.compact = isCompactRow();
  modelPicker_->setInputs(std::move(inputs));
}

void ChatComposerColumn::refreshAttachmentChips() {
  const QList<ChatAttachment>& attachments = page_->attachments_;
  if (sameAttachments(attachments, chipsShown_)) return;
  chipsShown_ = attachments;
  QLayout* chips = attachmentRow_->layout();
  while (QLayoutItem* item = chips->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The chip whose remove button was clicked is still on the stack: delete it later.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const AppStrings& s = strings(this);
  QPointer<ChatPage> guarded(page_);
  for (int i = 0; i < attachments.size(); ++i) {
    auto* chip = new AttachmentChip(attachments[i], s, [guarded, i] {
      if (guarded) guarded->removeAttachment(i);
    }, attachmentRow_);
    chips->addWidget(chip);
  }
}

void ChatComposerColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->size().width() != event->oldSize().width() && modelPicker_ &&
      modelPicker_->inputs().compact != isCompactRow()) {
    refreshQuickActions();
  }
}

}  // namespace vorlix
