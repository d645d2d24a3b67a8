#include "app/platform/system/capture_devices.h"

#include <QDir>
#include <QFile>

namespace vorlix {
namespace {

QString readTrimmed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll()).trimmed();
}

}  // namespace

const CaptureDeviceList& CaptureDeviceList::system() {
  static const KernelCaptureDeviceList devices;
  return devices;
}

QStringList KernelCaptureDeviceList::microphones() const {
  // One line per PCM device: "00-00: ALC3246 Analog : ALC3246 Analog : playback 1 : capture 1".
  QStringList found;
  const QString listing = readTrimmed(procRoot_ + QStringLiteral("/asound/pcm"));
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList fields = line.split(QStringLiteral(" : "));
    bool capture = false;
    for (const QString& field : fields) {
      if (field.trimmed().startsWith(QLatin1String("capture"))) capture = true;
    }
    if (!capture) continue;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    found.append(fields.size() > 1 ? fields.at(1).trimmed() : line.mid(colon + 1).trimmed());
  }
  return found;
}

QStringList KernelCaptureDeviceList::cameras() const {
  QStringList found;
  const QDir folder(sysRoot_ + QStringLiteral("/class/video4linux"));
  const QStringList nodes = folder.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& node : nodes) {
    const QString index = readTrimmed(folder.filePath(node + QStringLiteral("/index")));
    if (!index.isEmpty() && index != QLatin1String("0")) continue;
    const QString name = readTrimmed(folder.filePath(node + QStringLiteral("/name")));
    found.append(name.isEmpty() ? node : name);
  }
  return found;
}

}  // namespace vorlix
