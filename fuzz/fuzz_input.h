#pragma once
// Small helpers the fuzz targets share: cutting one input into parts, and the Qt application
// some readers need.

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace vorlix::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at every 0xFF byte (which never occurs in UTF-8 text), so one buffer can
// carry several texts; missing parts are empty.
inline QList<QByteArray> parts(const QByteArray& input, int count) {
  QList<QByteArray> out = input.split('\xff');
  while (out.size() < count) out.append(QByteArray());
  return out;
}

// One application for the whole run; readers that touch Qt's event machinery need it.
inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace vorlix::fuzz
