/*
 * Answers the sign-in screens' requests for their configuration, an email availability check and a
 * captcha page that sends a token back to the app. The handlers do not ask for a session. Their
 * settings come from one feature slot of the platform state, while the email check also looks in
 * its accounts.
 */
#include "tests/support/standin/sign_in_routes.h"

#include <QUrl>

namespace vorlix::test {
namespace {

// Treats a missing key, a non-string value and a body that isn't an object alike, as empty text,
// so callers need one emptiness check.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return QString::fromStdString(object[key].get<std::string>());
}

StandInReply failure(int status, const char* code, const char* reason) {
  StandInJson body = StandInJson::object();
  body["error"] = code;
  body["reason"] = reason;
  return StandInReply::json(body, status);
}

// A JSON string literal that is also safe inside a <script> element.
QByteArray scriptString(const QString& value) {
  // dump() adds the quotes and escapes. Replacing "<" stops a value containing "</script>" from
  // ending the element, and JavaScript reads the escape back as the same character.
  QByteArray encoded = QByteArray::fromStdString(StandInJson(value.toStdString()).dump());
  encoded.replace("<", "\\u003c");
  return encoded;
}

// The order decides which refusal is seen: address format, then captcha, then existing account. A
// registered address sent without a needed token gets the 400, not the 409.
StandInReply checkEmail(StandInPlatformState& state, const StandInRequest& request) {
  StandInSignInPages& pages = state.feature<StandInSignInPages>();
  const QString email = textOf(request.json, "email").trimmed();
  if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
    return failure(400, "invalid_email", "Enter a valid email address.");
  }
  if (pages.checkEmailRequiresCaptcha) {
    const QString token = textOf(request.json, "captchaToken");
    // With no expected token set, any non-empty token passes; otherwise it must match exactly.
    const bool accepted = !token.isEmpty() && (pages.expectedCheckEmailToken.isEmpty() ||
                                              token == pages.expectedCheckEmailToken);
    if (!accepted) return failure(400, "captcha_token_required", "Complete the security check to continue.");
  }
  if (state.accountByEmail(email)) return failure(409, "email_taken", "This email is already registered.");
  StandInJson body = StandInJson::object();
  body["available"] = true;
  return StandInReply::json(body);
}

StandInReply captchaPage(StandInPlatformState& state, const StandInRequest& request) {
  StandInSignInPages& pages = state.feature<StandInSignInPages>();
  const QUrl returnTo(request.queryValue(QStringLiteral("return_to")), QUrl::StrictMode);
  // The scheme is left open, but the host must be captcha-callback. A refused request records no
  // token.
  if (!returnTo.isValid() || returnTo.scheme().isEmpty() || returnTo.host() != QLatin1String("captcha-callback")) {
    return StandInReply::text("return_to must be a <scheme>://captcha-callback URL", 400);
  }
  const QString token = pages.captchaPageToken.isEmpty()
                            ? QStringLiteral("standin-captcha-%1").arg(pages.issuedCaptchaTokens.size() + 1)
                            : pages.captchaPageToken;
  // Recorded when the page is served, not when the button is pressed. Appending after the token is
  // built makes the first generated one end in 1, and fixed tokens advance the count too.
  pages.issuedCaptchaTokens.append(token);
  QByteArray html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Security check</title></head>"
      "<body style=\"margin:0\">"
      "<button id=\"solve\" style=\"position:fixed;inset:0;width:100%;height:100%;font-size:24px\">"
      "I am human</button>"
      "<script>"
      "const returnTo = @RETURN@; const token = @TOKEN@;"
      "document.getElementById('solve').addEventListener('click', function () {"
      "  location.href = returnTo + '?token=' + encodeURIComponent(token);"
      "});"
      "</script></body></html>";
  // The placeholders stand unquoted in the script because scriptString() supplies the quotes.
  html.replace("@RETURN@", scriptString(returnTo.toString(QUrl::FullyEncoded)));
  html.replace("@TOKEN@", scriptString(token));
  return StandInReply::text(html, 200, "text/html; charset=utf-8");
}

}  // namespace

// The handlers capture the state by reference, so it must outlive them.
void registerSignInRoutes(StandInServer& server, StandInPlatformState& state) {
  server.route("GET", QStringLiteral("/api/platform/auth-config"), [&state](const StandInRequest&) {
    const StandInSignInPages& pages = state.feature<StandInSignInPages>();
    return StandInReply::json(pages.authConfig, pages.authConfigStatus);
  });
  server.route("POST", QStringLiteral("/api/register/check-email"),
               [&state](const StandInRequest& request) { return checkEmail(state, request); });
  server.route("GET", QStringLiteral("/auth/native-captcha"),
               [&state](const StandInRequest& request) { return captchaPage(state, request); });
}

}  // namespace vorlix::test
