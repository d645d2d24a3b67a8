#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace vorlix {

// A child-process environment fragment: variable name to value.
using DevelopmentEnvironment = QMap<QString, QString>;

// The system proxy settings, read from a text of "Key : value" lines (the form macOS's
// `scutil --proxy` prints). "ExceptionsList : <array> {" opens a list of "index : host" lines
// that a "}" line closes.
struct DevelopmentSystemProxySettings {
  QMap<QString, QString> values;
  QStringList exceptions;
};
DevelopmentSystemProxySettings parseDevelopmentSystemProxySettings(const QString& text);

// The proxy variables every child of the development subsystem gets: the proxy variables of
// `environment` (all spellings, values unchanged) and, where these leave HTTP or HTTPS
// unconfigured, the ones the system settings text gives.
DevelopmentEnvironment developmentProxyEnvironment(const DevelopmentEnvironment& environment,
                                                   const QString& systemSettings = QString());
DevelopmentEnvironment developmentProxyEnvironment(const QProcessEnvironment& environment,
                                                   const QString& systemSettings = QString());

// The system proxy settings text of this desktop. There is none: the user's shell variables
// are the proxy configuration, so this gives an empty text.
QString developmentSystemProxySettingsText();

// `developmentProxyEnvironment` of the app's own environment and the system settings.
QCoro::Task<DevelopmentEnvironment> resolveDevelopmentProxyEnvironment();
QCoro::Task<DevelopmentEnvironment> resolveDevelopmentProxyEnvironment(QProcessEnvironment environment);

}  // namespace vorlix
