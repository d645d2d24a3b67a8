#pragma once

#include <QString>
#include <QStringList>

namespace vorlix {

// The microphones and cameras this machine has, by name. Dictation and the permission states
// ask it; tests hand in their own list.
class CaptureDeviceList {
 public:
  virtual ~CaptureDeviceList() = default;
  virtual QStringList microphones() const = 0;
  virtual QStringList cameras() const = 0;

  // The machine's own devices.
  static const CaptureDeviceList& system();
};

// Reads the kernel's view of the devices: ALSA's capture streams (every sound server's
// microphones are ALSA devices underneath) and the first node of each video4linux device (a
// camera's further nodes carry its metadata, not pictures). The roots stand for /proc and /sys.
class KernelCaptureDeviceList : public CaptureDeviceList {
 public:
  explicit KernelCaptureDeviceList(QString procRoot = QStringLiteral("/proc"),
                                   QString sysRoot = QStringLiteral("/sys"))
      : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot)) {}

  QStringList microphones() const override;
  QStringList cameras() const override;

 private:
  QString procRoot_;
  QString sysRoot_;
};

// A fixed list.
class FixedCaptureDeviceList : public CaptureDeviceList {
 public:
  FixedCaptureDeviceList(QStringList microphones = {}, QStringList cameras = {})
      : microphones_(std::move(microphones)), cameras_(std::move(cameras)) {}
  QStringList microphones() const override { return microphones_; }
  QStringList cameras() const override { return cameras_; }

  QStringList microphones_;
  QStringList cameras_;
};

}  // namespace vorlix
