#pragma once

#include <QString>
#include <QStringList>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// What the sign-in and registration pages meet on the platform: the sign-in captcha switch,
// the e-mail check before a registration and the captcha page shown in the app's web view.
struct StandInSignInPages {
  // The body of GET /api/platform/auth-config (answered with authConfigStatus).
  StandInJson authConfig = StandInJson::parse(R"({"captcha":{"enabled":false,"provider":"turnstile"}})");
  int authConfigStatus = 200;

  // POST /api/register/check-email answers {"error":"captcha_token_required"} until the body
  // carries a "captchaToken" (the expected one, when set).
  bool checkEmailRequiresCaptcha = false;
  QString expectedCheckEmailToken;

  // The token the captcha page hands back; empty: a new "standin-captcha-<n>" each time.
  QString captchaPageToken;
  QStringList issuedCaptchaTokens;
};

// GET /api/platform/auth-config, POST /api/register/check-email and GET /auth/native-captcha
// (a page whose button navigates to its "return_to" URL with "token"; "return_to" must be a
// "<scheme>://captcha-callback" URL).
void registerSignInRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
