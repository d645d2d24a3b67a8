#pragma once

#include <QString>

#include <filesystem>

namespace vorlix {

// A QString path as the standard library's path, in the platform's file-name encoding.
std::filesystem::path fsPath(const QString& path);

// Moves `from` over `to`, replacing `to` atomically if it exists (QFile::rename refuses to).
bool moveOver(const QString& from, const QString& to);

// Copies `source` beside `target` and moves the copy over it, so a failed copy never leaves a
// broken file where the old one was. Safe to run off the UI thread.
bool copyReplacing(const QString& source, const QString& target);

}  // namespace vorlix
