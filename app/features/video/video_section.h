#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace vorlix::video {

// What a part shows, as text: its structure (what must be made again to change) and its state
// (what is set in place), with its widgets in the order described.
struct Signature {
  QString structure;
  QString state;
  QList<QWidget*> widgets;
};

// The signature of the widgets under root, root first.
Signature widgetSignature(const QWidget* root);

// A part of the video page (a card, a row of buttons) that follows the page's state without the
// page being made again. On a refresh the part is made anew off screen and compared with the one
// shown: with the same structure (kinds, names, button texts) the shown widgets take the new
// state in place (enabled, label texts, checks, values) and the new one is dropped, so a poll or
// a tick leaves the part's widgets alone. A part holding the page's own long-lived
// editors gives a fingerprint of what it shows instead, so that no trial takes an editor away.
//
// With a key, the part is made and compared only when its key changes, so a refresh that
// changes nothing it shows costs one short text. A part that sets its own state in place
// (setInPlace) is never made to be compared: it is made again only when its structure does.
//
// A changed part replaces the shown one only when nobody holds it: while it is pressed, has an
// open menu or popup, or a text field in it has the caret, it stays and is tried again a moment
// later. A button with the focus passes it to its namesake in the new part.
class Section : public QWidget {
 public:
  using Build = std::function<QWidget*()>;  // null: the part is absent now
  using Inputs = std::function<QString()>;
  using BeforeReplace = std::function<void(QWidget* shown)>;

  explicit Section(const QString& name, Build build, Inputs inputs = {}, QWidget* parent = nullptr);

  // Brings the part up to date; true when it was replaced.
  bool refresh();
  // Called with the shown part before it is replaced (takes long-lived widgets out of it).
  void setBeforeReplace(BeforeReplace hook) { beforeReplace_ = std::move(hook); }
  // What the part shows, told from the page's data: while it reads as it did, a refresh makes
  // and compares nothing. It must change whenever anything the part is made from changes.
  void setKey(Inputs key) { key_ = std::move(key); }
  // For a part that sets what it shows on its own widgets: while `structure` reads as it did,
  // a refresh only calls `apply` with the shown part; otherwise the part is made anew.
  using Apply = std::function<void(QWidget* shown)>;
  void setInPlace(Inputs structure, Apply apply) {
    structure_ = std::move(structure);
    apply_ = std::move(apply);
  }
  QWidget* content() const { return content_; }
  // How often the part was replaced since it was made (tests read it).
  int replacements() const { return replacements_; }

  // Whether a person is using `part`: pressed, a menu or popup open in it, a caret in it.
  static bool isHeld(const QWidget* part);

 protected:
  bool event(QEvent* event) override;

 private:
  void replace(QWidget* next, const QString& signature);

  Build build_;
  Inputs inputs_;
  BeforeReplace beforeReplace_;
  Inputs key_;
  Inputs structure_;
  Apply apply_;
  std::optional<QString> shownKey_;  // the key of what is shown, once it is up to date
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
  QString signature_;  // the structure shown, or the fingerprint given
  QString state_;
  bool made_ = false;
  bool showWhenPlaced_ = false;
  int replacements_ = 0;
  QTimer retry_;
};


}  // namespace vorlix::video
