#pragma once

#include <QString>

#include "app/platform/system/url_launcher.h"

namespace vorlix {

// Which links a page lets through besides http and https.
struct WebLinkOptions {
  bool allowMail = false;  // "mailto:" addresses
};

// The one opener of links that come from servers or documents: an http or https address with a
// host (or a mailto address when allowed) goes to the system through `launcher`; any other
// scheme, and a text that does not parse, opens nothing. Answers whether the system took it.
bool openWebLink(UrlLauncher& launcher, const QString& address, WebLinkOptions options = {});

}  // namespace vorlix
