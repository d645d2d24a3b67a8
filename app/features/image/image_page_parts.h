#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace vorlix {

// A holder whose one child is made anew only when what it shows changed: `signature` names
// everything the child is drawn from. An unchanged signature leaves the child as it is, so a
// refresh, a poll or a tick never touches it; a changed one hides the old child and deletes it
// later, and gives the focus (and caret) back to the control of the same name in the new one.
QWidget* makePartHolder(const QString& name = {}, QWidget* parent = nullptr);
// `make` may answer null: the holder is then hidden. Answers whether the child was made anew.
bool syncPart(QWidget* holder, const QString& signature, const std::function<QWidget*()>& make);
// The child the holder shows now, or null.
QWidget* partChild(const QWidget* holder);

}  // namespace vorlix
