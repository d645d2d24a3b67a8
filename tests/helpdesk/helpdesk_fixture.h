#pragma once

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/support/support_service.h"
#include "tests/settings/settings_fixture.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/standin/support_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// A picture of a real window of ours (Qt's own grab), scaled to `size`: the screenshots a
// person would attach.
inline QImage windowGrab(QSize size, const QString& caption = QStringLiteral("Vorlix")) {
  QWidget window;
  window.resize(480, 320);
  auto* column = new QVBoxLayout(&window);
  for (int i = 0; i < 6; ++i) {
    column->addWidget(new QLabel(caption + QStringLiteral(" line %1").arg(i), &window));
    column->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i), &window));
  }
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  QImage grab = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  return grab.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
  return bytes;
}

inline QByteArray le32(quint32 v) {
  QByteArray b(4, 0);
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}
inline QByteArray le24(quint32 v) { return le32(v).left(3); }

// An animated WebP of two frames, each a still WebP of the grab wrapped in an ANMF chunk.
inline QByteArray animatedWebp(QSize size) {
  const QByteArray still = encoded(windowGrab(size), "webp", 60);
  // The still file's image chunk ("VP8 " or "VP8L"), found after its RIFF header.
  QByteArray frame = still.mid(12);
  if (frame.startsWith("VP8X")) frame = frame.mid(8 + 10);
  QByteArray anmf = le24(0) + le24(0) + le24(size.width() - 1) + le24(size.height() - 1) + le24(100) + QByteArray(1, 0);
  anmf += frame;
  QByteArray chunks;
  chunks += "VP8X" + le32(10) + QByteArray(1, 0x02) + QByteArray(3, 0) + le24(size.width() - 1) + le24(size.height() - 1);
  chunks += "ANIM" + le32(6) + QByteArray(4, 0) + QByteArray(2, 0);
  for (int i = 0; i < 2; ++i) {
    chunks += "ANMF" + le32(anmf.size()) + anmf;
    if (anmf.size() % 2) chunks += QByteArray(1, 0);
  }
  return "RIFF" + le32(4 + chunks.size()) + "WEBP" + chunks;
}

// A signed-in account with its personal organisation, the support client, and a window whose
// navigator shows the pages.
struct HelpdeskSession {
  HelpdeskSession() : service(*s.api, s.session->config()) {}
  ShellSession s;
  SupportService service;
};

struct HelpdeskWindow : SettingsWindow {
  explicit HelpdeskWindow(const AppStrings& table = englishStrings) : SettingsWindow(QSize(1000, 760), table) {}
  QWidget* push(QWidget* page) {
    route = navigator->pushRoute(page);
    settle();
    return page;
  }
  template <typename T = QWidget>
  T* top(const QString& name = {}) const {
    Route* current = navigator->currentRoute();
    if (!current) return nullptr;
    if (auto* entry = qobject_cast<T*>(current->entry()); entry && (name.isEmpty() || entry->objectName() == name)) {
      return entry;
    }
    return current->entry()->findChild<T*>(name);
  }
  // Scrolls the widget into view with the wheel, as a person would, then clicks it.
  void click(QWidget* widget) const {
    ASSERT_NE(widget, nullptr);
    settle();
    drive::scrollIntoView(widget);
    drive::click(widget);
    settle();
  }
  // Scrolls the field into view, clicks into it and types.
  void type(QWidget* field, const QString& text) const {
    ASSERT_NE(field, nullptr);
    settle();
    drive::scrollIntoView(field);
    drive::clickAndType(field, text);
    settle();
  }
  // Opens a select field's menu as a person does, by pressing the field.
  void openMenu(ModalSelectField* field) const {
    ASSERT_NE(field, nullptr);
    click(field->anchor());
    ASSERT_TRUE(waitUntil([&] { return field->isMenuOpen() && !field->menuItems().isEmpty(); }));
  }
};

// The visible texts of the labels under `root`, in order.
inline QStringList visibleTexts(const QWidget* root) {
  QStringList out;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) out.append(label->text());
  }
  return out;
}

}  // namespace vorlix::test
