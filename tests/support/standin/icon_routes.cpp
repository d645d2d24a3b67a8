/*
 * Answers provider-icon requests with an SVG built from the requested file name, keeping no state
 * of its own.
 */
#include "tests/support/standin/icon_routes.h"

namespace vorlix::test {

// The name is escaped because it lands inside the title element, where a raw "<" or "&" would make
// the SVG malformed.
QByteArray standInProviderIcon(const QString& name) {
  return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><title>") +
         name.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</title><circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"#000000\"/></svg>");
}

void registerIconRoutes(StandInServer& server, StandInPlatformState& state) {
  Q_UNUSED(state);
  server.route("GET", QStringLiteral("/icons/{file}"), [](const StandInRequest& request) {
    const QString file = request.pathParameters.value(QStringLiteral("file"));
    if (!file.endsWith(QLatin1String(".svg"))) return StandInReply::error(404, QStringLiteral("not_found"));
    // Drops ".svg", so a request for just ".svg" leaves an empty name and gets 404.
    const QString name = file.chopped(4);
    if (name.isEmpty() || name == QLatin1String("bedrock")) return StandInReply::error(404, QStringLiteral("not_found"));
    return StandInReply::bytes(standInProviderIcon(name), "image/svg+xml");
  });
}

}  // namespace vorlix::test
