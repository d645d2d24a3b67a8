/*
 * Makes an executable the current user's handler for a URL scheme by writing two text files.
 * registerScheme builds the desktop entry from execLine and desktopEntry, then reads
 * mimeapps.list, passes its text through withDefaultApplication and writes it back. Both writes go
 * through writeAtomically, so each file is either replaced whole or left as it was. The text
 * functions touch no file and depend only on their arguments.
 */
#include "host/xdg_url_scheme_registrar.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace vorlix {
namespace {

const QString kDefaultSection = QStringLiteral("[Default Applications]");
const QString kAddedSection = QStringLiteral("[Added Associations]");

// QSaveFile writes to a temporary file and puts it in place on commit(), so each early return
// leaves an existing file unchanged. It does not create folders, hence the mkpath first.
bool writeAtomically(const QString& path, const QString& text) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// A line without an equals sign gives an empty key, and so matches no real entry. A comment such
// as "#a=b" gives "#a", which keeps it apart from "a".
QString keyOf(const QString& line) {
  const qsizetype equals = line.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : line.left(equals).trimmed();
}

// Sets key=value in the section, creating either where missing; other lines stay as they are.
void setEntry(QStringList& lines, const QString& section, const QString& key,
              const std::function<QString(const QString& oldValue)>& value) {
  // Only the first section with this heading is used; a later one of the same name is not looked
  // at.
  qsizetype start = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].trimmed() == section) {
      start = i;
      break;
    }
  }
  if (start < 0) {
    // A blank line sets the new section apart, unless the text is empty or already ends in one.
    if (!lines.isEmpty() && !lines.back().trimmed().isEmpty()) lines.append(QString());
    lines.append(section);
    lines.append(key + QLatin1Char('=') + value(QString()));
    return;
  }
  qsizetype end = start + 1;
  while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
  // Tracks the last line with content, so a new entry lands above the blank lines before the next
  // section. For "[S]", "a=1", "", "[T]" the start is 0, the end 3 and lastEntry 1, so the entry
  // goes in at 2.
  qsizetype lastEntry = start;
  for (qsizetype i = start + 1; i < end; ++i) {
    if (keyOf(lines[i]) == key) {
      // The callback gets all that follows the first equals sign, untrimmed. Only the first line
      // with this key is changed.
      lines[i] = key + QLatin1Char('=') + value(lines[i].mid(lines[i].indexOf(QLatin1Char('=')) + 1));
      return;
    }
    if (!lines[i].trimmed().isEmpty()) lastEntry = i;
  }
  lines.insert(lastEntry + 1, key + QLatin1Char('=') + value(QString()));
}

}  // namespace

XdgUrlSchemeRegistrar::XdgUrlSchemeRegistrar(QString dataHome, QString configHome)
    : dataHome_(std::move(dataHome)), configHome_(std::move(configHome)) {}

QString XdgUrlSchemeRegistrar::dataHome() const {
  return dataHome_.isEmpty()
             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
             : dataHome_;
}

QString XdgUrlSchemeRegistrar::configHome() const {
  return configHome_.isEmpty()
             ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
             : configHome_;
}

QString XdgUrlSchemeRegistrar::desktopFileName(const QString& scheme) {
  return QStringLiteral("ai.vorlix.app-") + scheme + QStringLiteral(".desktop");
}

std::optional<QString> XdgUrlSchemeRegistrar::execLine(const QString& executablePath) {
  if (!QDir::isAbsolutePath(executablePath)) return std::nullopt;
  QString quoted;
  for (const QChar c : executablePath) {
    // Control characters cannot pass through an Exec line as part of one argument.
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
    // A lone percent sign would start a field code such as %u, so "100%" becomes "100%%".
    if (c == QLatin1Char('%')) {
      quoted += QStringLiteral("%%");
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  // Quoting must be finished before the backslashes are doubled. "/a$b" is first quoted as "/a\$b"
  // and then written as "/a\\$b"; one backslash in the path ends up as four.
  QString line = QLatin1Char('"') + quoted + QStringLiteral("\" %u");
  // The string escapes of a desktop entry apply on top of the quoting.
  line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return line;
}

QString XdgUrlSchemeRegistrar::desktopEntry(const QString& scheme, const QString& execLine) {
  // Both values go into one arg() call, which fills the places in a single pass. Chained calls
  // would replace a "%2" that came in with the path.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.0\n"
             "Name=Vorlix\n"
             "Exec=%1\n"
             "Terminal=false\n"
             "NoDisplay=true\n"
             "MimeType=x-scheme-handler/%2;\n")
      .arg(execLine, scheme);
}

QString XdgUrlSchemeRegistrar::withDefaultApplication(const QString& mimeApps,
                                                      const QString& mimeType,
                                                      const QString& desktopId) {
  QString text = mimeApps;
  // Line ends become plain newlines throughout, so a trimmed comparison is not needed for each
  // kept line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  // Text that ends in a newline splits into a last empty piece; dropping it keeps the file from
  // growing by a line at each call. Empty text ends up with no lines at all.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();

  setEntry(lines, kDefaultSection, mimeType, [&](const QString&) { return desktopId; });
  // Unlike the default, this list keeps the other handlers. With "a;b;" stored and b registered it
  // becomes "b;a;": the new id leads and appears once.
  setEntry(lines, kAddedSection, mimeType, [&](const QString& old) {
    QStringList ids{desktopId};
    for (const QString& id : old.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      if (id.trimmed() != desktopId && !id.trimmed().isEmpty()) ids.append(id.trimmed());
    }
    return ids.join(QLatin1Char(';')) + QLatin1Char(';');
  });
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool XdgUrlSchemeRegistrar::registerScheme(const QString& scheme, const QString& executablePath) {
  const std::optional<QString> exec = execLine(executablePath);
  const QString data = dataHome();
  const QString config = configHome();
  // Everything that can be refused without touching the disk is refused here, before the first
  // write.
  if (!exec || data.isEmpty() || config.isEmpty()) return false;

  const QString entryPath =
      QDir(data).filePath(QStringLiteral("applications/") + desktopFileName(scheme));
  if (!writeAtomically(entryPath, desktopEntry(scheme, *exec))) return false;

  const QString listPath = QDir(config).filePath(QStringLiteral("mimeapps.list"));
  QString existing;
  QFile list(listPath);
  if (list.exists()) {
    // A list that exists but cannot be read ends the call: going on with empty text would wipe the
    // user's other defaults.
    if (!list.open(QIODevice::ReadOnly)) return false;
    existing = QString::fromUtf8(list.readAll());
    list.close();
  }
  return writeAtomically(listPath,
                         withDefaultApplication(existing,
                                                QStringLiteral("x-scheme-handler/") + scheme,
                                                desktopFileName(scheme)));
}

}  // namespace vorlix
