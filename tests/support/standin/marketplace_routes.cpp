/*
 * Plays the app marketplace from JSON kept in memory for each organisation: hosted apps with a
 * private deployment, shared apps with subscriptions and a key, and desktop programs with their
 * installers. Handlers of organisation data resolve the caller first and return its refusal, while
 * the two file handlers only look up the request path. Changes are written into the same JSON that
 * the lists return, so the next list shows them. A private app moves from purchase through
 * provisioning to ready by being launched, not by time passing. seedDemoMarketplace fills an
 * organisation once and registers the bytes behind the installer entries.
 */
#include "tests/support/standin/marketplace_routes.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include "app/core/json/json.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {

namespace {

std::string str(const QString& text) { return text.toStdString(); }

// Treats a missing key, a null, a value of another type and a non-object alike and returns an
// empty string. Handlers can therefore read optional fields and request bodies without checking
// their shape first.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? jsonToQString(*it) : QString();
}

// Only a JSON true counts; 1, "true", null and a missing key all read as false.
bool flagOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

StandInReply ok() { return StandInReply::json({{"ok", true}}); }

// --- hosted apps -------------------------------------------------------------------------------

StandInReply apps(StandInPlatformState& state, const StandInRequest& request) {
  // The organisation comes from the request's caller, so the same path gives different lists to
  // different organisations.
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  return StandInReply::json(state.feature<StandInMarketplace>().organization(caller.orgId).apps);
}

// Starts a private deployment, either for the first time or again after a failure or an uninstall.
// The checks run in the order app, body, models, current status, permission, and the app's entry
// is changed only after the last one, so a refused purchase leaves it as it was.
StandInReply purchase(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  const QString slug = request.pathParameter(QStringLiteral("slug"));
  StandInJson* app = market.appBySlug(caller.orgId, slug);
  if (!app || !app->contains("private_app") || !(*app)["private_app"].is_object()) {
    return StandInReply::error(404, QStringLiteral("private_app_not_found"), QStringLiteral("No private app"));
  }
  if (!request.json.is_object()) return StandInReply::error(400, QStringLiteral("invalid_body"));
  // Without "runtime_models" the stored choice is an empty object. When the key is sent, it must
  // be a non-empty object of strings: {"DRAW_MODEL": "qwen-vl-max"} passes, while {} or
  // {"DRAW_MODEL": null} gets 400. The names are not compared with the app's model slots.
  StandInJson choices = StandInJson::object();
  if (request.json.contains("runtime_models")) {
    choices = request.json["runtime_models"];
    bool valid = choices.is_object() && !choices.empty();
    if (valid) {
      for (const auto& [env, model] : choices.items()) valid = valid && model.is_string();
    }
    if (!valid) return StandInReply::error(400, QStringLiteral("invalid_runtime_models"));
  }
  StandInJson& privateApp = (*app)["private_app"];
  const QString status = textOf(privateApp, "status");
  // A paused app still counts as installed, so it has to be resumed or uninstalled instead of
  // bought again.
  if (status == QLatin1String("provisioning") || status == QLatin1String("ready") ||
      status == QLatin1String("paused")) {
    return StandInReply::error(409, QStringLiteral("already_installed"), QStringLiteral("The app is installed"));
  }
  const StandInJson access = privateApp.value("access", StandInJson::object());
  // A failed or free reinstall skips the permission check below, so it goes through even when
  // "can_activate" or "installable" is false.
  const bool retry = status == QLatin1String("failed") || flagOf(privateApp, "reinstall_free");
  if (!retry && !(flagOf(privateApp, "can_activate") && flagOf(access, "installable"))) {
    // The access reason doubles as the error code. The demo's "ap-luma-ray" has "can_activate"
    // false and the reason "coming_soon", so buying it answers 403 with "coming_soon".
    const QString reason = textOf(access, "reason");
    return StandInReply::error(403, reason.isEmpty() ? QStringLiteral("install_not_allowed") : reason,
                               QStringLiteral("This app cannot be installed"));
  }
  privateApp["status"] = "provisioning";
  // An id from an earlier install is kept, so the install routes find the app under the same id
  // after a reinstall. A first purchase of "next-ai-draw-io" gets "pa-next-ai-draw-io".
  if (textOf(privateApp, "app_spec_id").isEmpty()) privateApp["app_spec_id"] = str(QStringLiteral("pa-") + slug);
  privateApp["runtime_models"] = choices;
  (*app)["install_status"] = nullptr;
  // Refills the countdown on every purchase, so a reinstalled app goes through the starting
  // answers again.
  market.organization(caller.orgId).startingLeft[slug] = market.startingLaunches;
  return StandInReply::json({{"ok", true}, {"status", "provisioning"}});
}

// Returns the address of a private app that is ready, and is also what completes provisioning:
// each launch uses up one starting answer, and the launch after the last one turns the app ready.
// No timer is involved, so tests decide when the app comes up by how often they launch.
StandInReply launchPrivate(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  const QString slug = request.pathParameter(QStringLiteral("slug"));
  StandInJson* app = market.appBySlug(caller.orgId, slug);
  if (!app || !app->contains("private_app") || !(*app)["private_app"].is_object()) {
    return StandInReply::error(404, QStringLiteral("private_app_not_found"), QStringLiteral("No private app"));
  }
  StandInJson& privateApp = (*app)["private_app"];
  const QString status = textOf(privateApp, "status");
  if (status == QLatin1String("provisioning")) {
    // This is a reference into the map, so the decrement below is kept for the next launch. With 2
    // left, two launches answer 409 and the third sets the status to "ready" and falls through to
    // the address. A slug without an entry starts at 0 and is ready at once.
    int& left = market.organization(caller.orgId).startingLeft[slug];
    if (left > 0) {
      --left;
      return StandInReply::error(409, QStringLiteral("app_platform_app_starting"), QStringLiteral("The app is starting"));
    }
    privateApp["status"] = "ready";
    (*app)["install_status"] = "running";
  } else if (status == QLatin1String("paused")) {
    return StandInReply::error(409, QStringLiteral("app_paused"), QStringLiteral("The app is paused"));
  } else if (status != QLatin1String("ready")) {
    return StandInReply::error(409, QStringLiteral("app_not_ready"), QStringLiteral("The app is not installed"));
  }
  QString host = slug.toLower();
  // Each character that does not fit a host label becomes a hyphen: "My_App" gives "my-app".
  host.replace(QRegularExpression(QStringLiteral("[^a-z0-9-]")), QStringLiteral("-"));
  return StandInReply::json({{"launch_url", str(QStringLiteral("https://") + host + QLatin1Char('.') + market.appsHost + "/")}});
}

// Applies one action to an installed app, found by its private spec id and not by its slug. Pause
// and resume each accept exactly one starting status and answer 409 otherwise. They set "status"
// and "install_status" together, because the app list carries both and they have to agree.
StandInReply updateInstall(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  StandInJson* app = market.appByPrivateSpecId(caller.orgId, request.pathParameter(QStringLiteral("appSpecId")));
  if (!app) return StandInReply::error(404, QStringLiteral("private_app_not_found"));
  StandInJson& privateApp = (*app)["private_app"];
  const QString action = textOf(request.json, "action");
  const QString status = textOf(privateApp, "status");
  if (action == QLatin1String("pause")) {
    if (status != QLatin1String("ready")) return StandInReply::error(409, QStringLiteral("app_not_running"));
    privateApp["status"] = "paused";
    (*app)["install_status"] = "paused";
  } else if (action == QLatin1String("resume")) {
    if (status != QLatin1String("paused")) return StandInReply::error(409, QStringLiteral("app_not_paused"));
    privateApp["status"] = "ready";
    (*app)["install_status"] = "running";
  } else if (action == QLatin1String("upgrade")) {
    // Taking the update clears the flag, so a second upgrade answers 409. The deployment status is
    // neither checked nor changed.
    if (!flagOf(privateApp, "update_available")) return StandInReply::error(409, QStringLiteral("no_update_available"));
    privateApp["update_available"] = false;
  } else if (action == QLatin1String("set_auto_pause")) {
    // The body is known to be an object here, since textOf has already found an action in it. The
    // flag must be a real boolean; "true" as a string is refused and the old setting stays.
    const auto enabled = request.json.find("enabled");
    if (enabled == request.json.end() || !enabled->is_boolean()) {
      return StandInReply::error(400, QStringLiteral("invalid_enabled"), QStringLiteral("\"enabled\" must be a boolean"));
    }
    privateApp["auto_pause_enabled"] = enabled->get<bool>();
  } else {
    return StandInReply::error(400, QStringLiteral("invalid_action"));
  }
  return ok();
}

// Puts the app back to not started but leaves it in the list with its "app_spec_id". Marking the
// reinstall as free lets the next purchase skip the permission check. No status is required, so an
// app that is still provisioning or has failed can be uninstalled too.
StandInReply uninstall(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  StandInJson* app = market.appByPrivateSpecId(caller.orgId, request.pathParameter(QStringLiteral("appSpecId")));
  if (!app) return StandInReply::error(404, QStringLiteral("private_app_not_found"));
  StandInJson& privateApp = (*app)["private_app"];
  privateApp["status"] = "not_started";
  privateApp["update_available"] = false;
  privateApp["reinstall_free"] = true;
  (*app)["install_status"] = nullptr;
  // The countdown is keyed by slug while the request names the spec id, so the slug is read from
  // the app found.
  market.organization(caller.orgId).startingLeft.erase(textOf(*app, "slug"));
  return ok();
}

// --- shared apps -------------------------------------------------------------------------------

StandInReply subscribe(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  const QString specId = request.pathParameter(QStringLiteral("specId"));
  StandInJson* app = market.appBySpecId(caller.orgId, specId);
  if (!app) return StandInReply::error(404, QStringLiteral("shared_app_not_found"));
  StandInMarketplaceOrganization& org = market.organization(caller.orgId);
  (*app)["subscription_status"] = "active";
  // The key belongs to the organisation and not to one app: subscribing to a second app replaces
  // the key that the first subscription returned.
  org.sharedAppKey = market.freshKey();
  // Counters are created only for the first subscription, so subscribing again continues with the
  // old usage. A new entry starts with zero calls, no charge and no free quota.
  if (!org.usage.count(specId)) {
    org.usage[specId] = {{"pricing_mode", textOf(*app, "pricing_mode").toStdString()},
                         {"free_units_used_period", 0},
                         {"free_quota", 0},
                         {"free_unit", "requests"},
                         {"custom_unit_name", nullptr},
                         {"total_charged_usd_period", 0},
                         {"call_count_period", 0}};
  }
  return StandInReply::json({{"api_key", str(org.sharedAppKey)}, {"subscription_status", "active"}});
}

// Clears only the status. The organisation's key and the usage entry remain, so the usage route
// still answers for this app afterwards.
StandInReply unsubscribe(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInJson* app = state.feature<StandInMarketplace>().appBySpecId(caller.orgId, request.pathParameter(QStringLiteral("specId")));
  if (!app) return StandInReply::error(404, QStringLiteral("shared_app_not_found"));
  (*app)["subscription_status"] = nullptr;
  return ok();
}

StandInReply launchShared(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInJson* app = state.feature<StandInMarketplace>().appBySpecId(caller.orgId, request.pathParameter(QStringLiteral("specId")));
  if (!app) return StandInReply::error(404, QStringLiteral("shared_app_not_found"));
  // The publishing organisation may launch its own app without a subscription, as with the demo's
  // "shared-faq"; others need the status "active".
  if (textOf(*app, "subscription_status") != QLatin1String("active") && !flagOf(*app, "publisher_self")) {
    return StandInReply::error(403, QStringLiteral("subscription_required"), QStringLiteral("Subscribe first"));
  }
  return StandInReply::json({{"launch_url", str(QStringLiteral("https://") + textOf(*app, "hostname") + "/")}});
}

// Tells an unknown app (404) from one without a usage entry (403). The entry decides this, not the
// current subscription status, so "shared-upscaler" in the demo answers 403 until its first
// subscribe.
StandInReply usage(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  const QString specId = request.pathParameter(QStringLiteral("specId"));
  if (!market.appBySpecId(caller.orgId, specId)) return StandInReply::error(404, QStringLiteral("shared_app_not_found"));
  StandInMarketplaceOrganization& org = market.organization(caller.orgId);
  const auto it = org.usage.find(specId);
  if (it == org.usage.end()) return StandInReply::error(403, QStringLiteral("subscription_required"));
  return StandInReply::json(it->second);
}

// Replaces the organisation's key without asking for a subscription; it is the same field that
// subscribe writes, so the latest of the two calls decides the current key.
StandInReply rotateKey(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  StandInMarketplaceOrganization& org = market.organization(caller.orgId);
  org.sharedAppKey = market.freshKey();
  return StandInReply::json({{"api_key", str(org.sharedAppKey)}});
}

// --- desktop programs --------------------------------------------------------------------------

StandInReply desktopApps(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  return StandInReply::json(state.feature<StandInMarketplace>().organization(caller.orgId).desktopApps);
}

// Searches the packages of all programs for the id and returns an address instead of the file. The
// path has the form addPackageFile uses as its key: "studio-mac" leads to
// "/installers/vorlix-studio/VorlixStudio-1.4.0.dmg" on the downloads host.
StandInReply installerDownload(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  const QString id = request.pathParameter(QStringLiteral("installerId"));
  for (const StandInJson& program : market.organization(caller.orgId).desktopApps) {
    // Programs may come without a package list, and reading one from such a const entry would be
    // invalid.
    if (!program.is_object() || !program.contains("packages") || !program["packages"].is_array()) continue;
    for (const StandInJson& package : program["packages"]) {
      if (textOf(package, "id") != id) continue;
      return StandInReply::json({{"url", str(QStringLiteral("https://") + market.downloadsHost + "/installers/" +
                                             textOf(program, "id") + "/" + textOf(package, "filename"))}});
    }
  }
  return StandInReply::error(404, QStringLiteral("installer_not_found"));
}

// Serves both the "/installers/" and the "/release-assets/" route, as both kinds of file are
// stored in one map under their full path. It asks for no caller, so a plain download without a
// token works.
StandInReply installerFile(StandInPlatformState& state, const StandInRequest& request) {
  const StandInMarketplace& market = state.feature<StandInMarketplace>();
  const auto it = market.installerFiles.find(request.path);
  if (it == market.installerFiles.end()) return StandInReply::error(404, QStringLiteral("not_found"));
  return StandInReply::bytes(it->second, "application/octet-stream");
}

// Answers a GitHub-shaped download address with the stored status and location instead of the
// bytes. The client has to follow that location to reach installerFile.
StandInReply releaseDownload(StandInPlatformState& state, const StandInRequest& request) {
  const StandInMarketplace& market = state.feature<StandInMarketplace>();
  const auto it = market.releaseRedirects.find(request.path);
  if (it == market.releaseRedirects.end()) return StandInReply::error(404, QStringLiteral("not_found"));
  return StandInReply::empty(it->second.status).withHeader("location", it->second.location.toUtf8());
}

// --- demo data ---------------------------------------------------------------------------------

// The digest of the bytes the stand-in serves for that file.
std::string digestOf(const char* filename, qint64 size) {
  return StandInMarketplace::installerDigest(QString::fromUtf8(filename), size).toStdString();
}

// Builds a path that the solid-picture route understands, without a host: "96x96" and "f2b705"
// give "/images/solid/96x96-f2b705.png".
StandInJson image(const char* size, const char* colour) {
  return std::string("/images/solid/") + size + "-" + colour + ".png";
}

StandInJson access(bool installable, bool free, const char* reason = "") {
  return {{"visible", true}, {"installable", installable}, {"free", free}, {"reason", reason}};
}

// Starts from an app that may be activated and lets `extra` override single fields. The merge is
// shallow: passing "access" replaces that whole object, so it must be complete. A null appSpecId
// becomes JSON null, which textOf reads as empty, so purchase then makes up an id.
StandInJson privateApp(const char* status, const char* appSpecId, StandInJson extra = StandInJson::object()) {
  StandInJson out = {{"status", status},
                     {"enabled", true},
                     {"activation_price_credits", 0},
                     {"activation_price_usd", 0},
                     {"can_activate", true},
                     {"reinstall_free", false},
                     {"app_spec_id", appSpecId ? StandInJson(appSpecId) : StandInJson(nullptr)},
                     {"auto_pause_enabled", true},
                     {"update_available", false},
                     {"idle_timeout_minutes", 30},
                     {"access", access(true, false)}};
  for (const auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

StandInJson hostedApp(const char* id, const char* slug, const char* name, const char* summary, const char* category,
                      const char* colour, StandInJson metadata = StandInJson::object()) {
  // Set after the caller's metadata arrives, so the card picture uses the same colour as the icon
  // even if the metadata brought its own.
  metadata["card_image_url"] = image("640x360", colour);
  return {{"id", id},
          {"slug", slug},
          {"display_name", name},
          {"summary", summary},
          {"category", category},
          {"pricing_mode", "deployment"},
          {"icon_url", image("96x96", colour)},
          {"metadata", metadata},
          {"kind", "app_platform_static"}};
}

// Builds a catalog with an app in each situation the handlers tell apart: not offered, not
// started, blocked, provisioning, ready, paused, failed and shared. Tests find the apps by slug or
// spec id, so those strings need to stay in step with the keys used in seedDemoMarketplace.
StandInJson demoApps(const QString& orgName) {
  StandInJson list = StandInJson::array();

  // In the catalog only: no private deployment offered.
  list.push_back(hostedApp("app-banana", "ap-banana-slides", "banana-slides", "Slides", "Productivity", "f2b705",
                           {{"promotion", {{"featured", true}, {"priority", 90}, {"label", "Editor's pick"}}},
                            {"capabilities", {"slides", " export ", ""}}}));

  // Not started, with a setup fee and two model slots.
  StandInJson drawIo = hostedApp("app-drawio", "next-ai-draw-io", "next-ai-draw-io", "Diagrams", "Design", "3b82f6",
                                 {{"promotion", {{"enabled", true}, {"priority", 60}}},
                                  {"category_i18n", {{"zh", "设计"}}}});
  drawIo["private_app"] = privateApp("not_started", nullptr, {{"activation_price_credits", 12}});
  // The first slot has a default and an empty "allowed_models"; the second is optional and names
  // two models. seedDemoMarketplace adds "qwen-vl-max" and "qwen-image", so there is a model for
  // either slot.
  drawIo["model_config"] = {
      {"configurable", true},
      {"slots",
       {{{"env", "DRAW_MODEL"}, {"slot", "diagram"}, {"model_type", "text"}, {"capability", "vision"},
         {"default", "gpt-4o-mini"}, {"required", true}, {"allowed_models", StandInJson::array()}},
        {{"env", "ILLUSTRATION_MODEL"}, {"slot", "illustration"}, {"model_type", "image"}, {"required", false},
         {"allowed_models", {"gemini-2.5-flash-image", "qwen-image"}}}}}};
  list.push_back(drawIo);

  // Coming soon: listed, not yet installable.
  StandInJson luma = hostedApp("app-luma", "ap-luma-ray", "luma-ray", "Video", "Video", "a855f7");
  luma["private_app"] = privateApp("not_started", nullptr,
                                   {{"can_activate", false}, {"access", access(false, false, "coming_soon")}});
  list.push_back(luma);

  // Being provisioned: the first launches answer that it is starting.
  StandInJson money = hostedApp("app-money", "moneyprinterturbo", "MoneyPrinterTurbo", "Short videos", "Video", "ef4444");
  // The id has the form that purchase would give it, "pa-" and the slug. As this app never went
  // through purchase, its launch countdown is set in seedDemoMarketplace.
  money["private_app"] = privateApp("provisioning", "pa-moneyprinterturbo");
  list.push_back(money);

  // Ready, with an update; the catalog manages its own copy in two languages.
  StandInJson notes = hostedApp(
      "app-docs", "doc-summarizer", "Doc Summarizer", "Summaries of long documents.", "Writing", "10b981",
      {{"catalog_copy_managed", true},
       {"display_name_i18n", {{"zh", "文档摘要"}, {"en", "Doc Summarizer"}}},
       {"summary_i18n", {{"zh", "把长文档浓缩成要点。"}}},
       {"hero", "Drop in a contract, a paper or a report and get its key points, open questions and a short abstract."},
       {"promotion", {{"featured", true}, {"priority", 41}}}});
  notes["install_status"] = "running";
  // The pending update lets one upgrade succeed, and the 8.5 gives the list a price that is not a
  // whole number.
  notes["private_app"] = privateApp("ready", "pa-doc-summarizer", {{"update_available", true}, {"activation_price_credits", 8.5}});
  list.push_back(notes);

  // Paused by its idle timer.
  StandInJson meeting = hostedApp("app-meeting", "meeting-notes", "Meeting Notes", "Minutes and action items from a recording.",
                                  "Productivity", "0ea5e9");
  meeting["install_status"] = "paused";
  // A launch answers "app_paused" until a PATCH with the action "resume" makes the app ready.
  meeting["private_app"] = privateApp("paused", "pa-meeting-notes");
  list.push_back(meeting);

  // A failed deployment; reinstalling costs nothing.
  StandInJson review = hostedApp("app-review", "code-review-bot", "Code Review Bot", "Review comments on pull requests.",
                                 "Development", "64748b");
  // Both the failed status and the free-reinstall flag let purchase take its retry path. The
  // existing id is kept when it does.
  review["private_app"] = privateApp("failed", "pa-code-review-bot", {{"reinstall_free", true}, {"auto_pause_enabled", false}});
  list.push_back(review);

  // Shared apps: subscribed, not subscribed, and the organisation's own.
  StandInJson translate = hostedApp("app-translate", "translate-api", "Translate API", "Translation for your products.",
                                    "Language", "14b8a6");
  // hostedApp fills in a private app's kind and pricing, so each shared app overwrites both and
  // adds the "spec_id" by which the shared routes find it. Without a "private_app" member, the
  // purchase and private launch routes answer 404 for it.
  translate["kind"] = "app_platform_shared";
  translate["pricing_mode"] = "free_quota";
  translate["spec_id"] = "shared-translate";
  translate["subscription_status"] = " active ";
  translate["hostname"] = "translate.apps.vorlix-standin.invalid";
  translate["publisher_org_name"] = "Lingua Labs";
  translate["publisher_self"] = false;
  list.push_back(translate);

  StandInJson upscale = hostedApp("app-upscale", "image-upscaler", "Image Upscaler", "Sharper, larger images.", "Image",
                                  "f97316");
  // Has neither a subscription status nor a publisher flag, so launching it is refused until the
  // organisation subscribes.
  upscale["kind"] = "app_platform_shared";
  upscale["pricing_mode"] = "per_call";
  upscale["spec_id"] = "shared-upscaler";
  upscale["hostname"] = "upscale.apps.vorlix-standin.invalid";
  upscale["publisher_org_name"] = "Pixel Forge";
  list.push_back(upscale);

  StandInJson faq = hostedApp("app-faq", "team-faq-bot", "Team FAQ Bot", "Answers from your team's handbook.", "Support",
                              "6366f1");
  faq["kind"] = "app_platform_shared";
  faq["pricing_mode"] = "free";
  faq["spec_id"] = "shared-faq";
  faq["hostname"] = "faq.apps.vorlix-standin.invalid";
  // Uses the organisation's own name so that the publisher shown agrees with "publisher_self".
  faq["publisher_org_name"] = str(orgName);
  faq["publisher_self"] = true;
  list.push_back(faq);
  return list;
}

// Size and digest describe the same generated bytes that seedDemoMarketplace stores for this
// filename, so a client that verifies its download gets a match. Changing the name or the size
// changes the digest with it. The upgrade and component codes are the same for all packages made
// here.
StandInJson windowsPackage(const char* id, const char* arch, const char* filename, qint64 size, const char* version) {
  return {{"id", id},
          {"platform", "windows"},
          {"arch", arch},
          {"filename", filename},
          {"size_bytes", size},
          {"sha256", digestOf(filename, size)},
          {"min_os", "10.0.17763"},
          {"version", version},
          {"published_at", "2026-11-20T09:00:00Z"},
          {"release_notes", "Faster start-up and a new export panel."},
          {"upgrade_code", "{5B0B7C2E-3C41-4F7A-9E0B-2C7D9A1B6E10}"},
          {"component_code", "{A3E5F1D2-8B47-4C9A-B1E6-7D2F0C4A9B31}"}};
}

// Carries a bundle id in place of the Windows codes and leaves out the publishing date and release
// notes, so a client sees entries without those fields.
StandInJson macPackage(const char* id, const char* filename, qint64 size, const char* version) {
  return {{"id", id},
          {"platform", "macos"},
          {"arch", "universal"},
          {"filename", filename},
          {"size_bytes", size},
          {"sha256", digestOf(filename, size)},
          {"min_os", "12.0"},
          {"version", version},
          {"bundle_id", "ai.vorlix.studio"}};
}

// The address must keep this shape: seedDemoMarketplace takes repository, tag and filename back
// out of it to register the file.
StandInJson releaseAsset(const char* repo, const char* tag, const char* filename, qint64 size) {
  return {{"name", filename},
          {"filename", filename},
          {"size_bytes", size},
          {"sha256", digestOf(filename, size)},
          {"url", std::string("https://github.com/vorlix/") + repo + "/releases/download/" + tag + "/" + filename}};
}

// Lists three programs with different sources: packages and releases, packages only, and only the
// address of a releases page. The installers of "vorlix-studio" appear in both its packages and
// its 1.4.0 release with equal names and sizes, so their digests agree. The "source.zip" asset has
// an archive address and no digest, and no file is registered for it.
StandInJson demoDesktopApps() {
  StandInJson list = StandInJson::array();
  list.push_back(
      {{"id", "vorlix-studio"},
       {"slug", "vorlix-studio"},
       {"name", "Vorlix Studio"},
       {"summary", "Edit story videos offline."},
       {"description", "The desktop editor for story videos: timelines, captions and exports without a browser."},
       {"category", "Video"},
       {"publisher", "Vorlix"},
       {"icon_url", "/images/solid/96x96-7c3aed.png"},
       {"preview_image_url", "/images/solid/640x360-7c3aed.png"},
       {"packages",
        {windowsPackage("studio-win-x64", "x64", "VorlixStudio-1.4.0-x64.msi", 5242880, "1.4.0"),
         windowsPackage("studio-win-arm64", "arm64", "VorlixStudio-1.4.0-arm64.msi", 4980736, "1.4.0"),
         macPackage("studio-mac", "VorlixStudio-1.4.0.dmg", 6291456, "1.4.0")}},
       {"github_releases",
        {{"windows",
          {{{"version", "1.4.0"},
            {"published_at", "2026-11-20T09:00:00Z"},
            {"assets",
             {releaseAsset("studio-desktop", "v1.4.0", "VorlixStudio-1.4.0-x64.msi", 5242880),
              releaseAsset("studio-desktop", "v1.4.0", "VorlixStudio-1.4.0-arm64.msi", 4980736),
              {{"filename", "source.zip"}, {"size_bytes", 1024},
               {"url", "https://github.com/vorlix/studio-desktop/archive/refs/tags/v1.4.0.zip"}}}}},
           {{"version", "1.3.2"},
            {"published_at", "2026-09-02T09:00:00Z"},
            {"assets", {releaseAsset("studio-desktop", "v1.3.2", "VorlixStudio-1.3.2-x64.msi", 5033165)}}}}},
         {"macos",
          {{{"version", "1.4.0"},
            {"published_at", "2026-11-20T09:00:00Z"},
            {"assets", {releaseAsset("studio-desktop", "v1.4.0", "VorlixStudio-1.4.0.dmg", 6291456)}}}}}}}});
  list.push_back({{"id", "vorlix-recorder"},
                  {"name", "Vorlix Recorder"},
                  {"summary", "Record voice-overs for your videos."},
                  {"description", "Records narration with noise removal and sends it to your projects."},
                  {"category", "Audio"},
                  {"publisher", "Vorlix"},
                  {"icon_url", "/images/solid/96x96-db2777.png"},
                  {"packages",
                   {windowsPackage("recorder-win-x64", "x64", "VorlixRecorder-0.9.1-x64.msi", 2097152, "0.9.1"),
                    macPackage("recorder-mac", "VorlixRecorder-0.9.1.pkg", 1835008, "0.9.1")}},
                  {"github_releases", nullptr}});
  // Known only by its releases page: no packages of its own yet.
  list.push_back({{"id", "vorlix-cli-tools"},
                  {"name", "Vorlix CLI Tools"},
                  {"summary", "Command-line tools for the platform."},
                  {"description", "Scripts and the command-line client for automating your workspace."},
                  {"category", "Development"},
                  {"publisher", "Vorlix"},
                  {"packages", StandInJson::array()},
                  {"github_releases_url", "https://github.com/vorlix/cli-tools/releases"}});
  return list;
}

}  // namespace

// Returns a pointer into the stored list so that handlers can edit the app in place, or null when
// no slug matches; the first match wins. The pointer is good only until that organisation's app
// list is replaced or resized.
StandInJson* StandInMarketplace::appBySlug(const QString& orgId, const QString& slug) {
  for (StandInJson& app : organization(orgId).apps) {
    if (textOf(app, "slug") == slug) return &app;
  }
  return nullptr;
}

// Finds shared apps: the "spec_id" is on the app itself, unlike the private id, which sits inside
// "private_app".
StandInJson* StandInMarketplace::appBySpecId(const QString& orgId, const QString& specId) {
  for (StandInJson& app : organization(orgId).apps) {
    if (textOf(app, "spec_id") == specId) return &app;
  }
  return nullptr;
}

StandInJson* StandInMarketplace::appByPrivateSpecId(const QString& orgId, const QString& appSpecId) {
  for (StandInJson& app : organization(orgId).apps) {
    // The contains check comes first because [] on a non-const object adds a missing key, so a
    // mere search would put a null "private_app" into the listed apps.
    if (app.is_object() && app.contains("private_app") && textOf(app["private_app"], "app_spec_id") == appSpecId) {
      return &app;
    }
  }
  return nullptr;
}

// The counter stands in the key itself, so two keys from one marketplace differ, as in
// "vsk_live_1_" and "vsk_live_2_", each followed by 24 hex digits. The object's address goes into
// the hash as well, so those digits are not stable between runs and tests should read the key
// instead of expecting a fixed one.
QString StandInMarketplace::freshKey() {
  ++keysIssued;
  const QByteArray seed = QByteArray::number(keysIssued) + QByteArray::number(reinterpret_cast<quintptr>(this));
  return QStringLiteral("vsk_live_") + QString::number(keysIssued) + QLatin1Char('_') +
         QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(24));
}

void registerMarketplaceRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers hold this pointer for as long as the server has the routes, so the state must
  // live at least that long.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/marketplace/apps"), [s](const StandInRequest& r) { return apps(*s, r); });
  server.route("POST", QStringLiteral("/api/marketplace/apps/{slug}/private-app/purchase"),
               [s](const StandInRequest& r) { return purchase(*s, r); });
  server.route("POST", QStringLiteral("/api/marketplace/apps/{slug}/private-app/launch"),
               [s](const StandInRequest& r) { return launchPrivate(*s, r); });
  server.route("PATCH", QStringLiteral("/api/app-platform/marketplace/{appSpecId}/install"),
               [s](const StandInRequest& r) { return updateInstall(*s, r); });
  server.route("DELETE", QStringLiteral("/api/app-platform/marketplace/{appSpecId}/install"),
               [s](const StandInRequest& r) { return uninstall(*s, r); });
  // Before the per-app routes, so "keys" is never read as a private-app id.
  server.route("POST", QStringLiteral("/api/marketplace/shared-apps/keys/rotate"),
               [s](const StandInRequest& r) { return rotateKey(*s, r); });
  server.route("POST", QStringLiteral("/api/marketplace/shared-apps/{specId}/subscribe"),
               [s](const StandInRequest& r) { return subscribe(*s, r); });
  server.route("DELETE", QStringLiteral("/api/marketplace/shared-apps/{specId}/subscribe"),
               [s](const StandInRequest& r) { return unsubscribe(*s, r); });
  server.route("POST", QStringLiteral("/api/marketplace/shared-apps/{specId}/launch"),
               [s](const StandInRequest& r) { return launchShared(*s, r); });
  server.route("GET", QStringLiteral("/api/marketplace/shared-apps/{specId}/usage"),
               [s](const StandInRequest& r) { return usage(*s, r); });
  server.route("GET", QStringLiteral("/api/desktop-apps"), [s](const StandInRequest& r) { return desktopApps(*s, r); });
  server.route("GET", QStringLiteral("/api/desktop-apps/{installerId}/download"),
               [s](const StandInRequest& r) { return installerDownload(*s, r); });
  // The path parameters here and in the next two routes only shape the match; the handlers look up
  // the whole request path.
  server.route("GET", QStringLiteral("/installers/{program}/{file}"), [s](const StandInRequest& r) { return installerFile(*s, r); });
  server.route("GET", QStringLiteral("/release-assets/{owner}/{repo}/{tag}/{file}"),
               [s](const StandInRequest& r) { return installerFile(*s, r); });
  server.route("GET", QStringLiteral("/{owner}/{repo}/releases/download/{tag}/{file}"),
               [s](const StandInRequest& r) { return releaseDownload(*s, r); });
}

// Makes content that depends on nothing but name and size: the filename, then its 64-byte SHA-512
// digest repeated and cut to fit. For "VorlixStudio-1.4.0.dmg" and 100 bytes that is 22 bytes of
// name, 64 of digest and 14 more. A size below the name's length yields just the start of the
// name.
QByteArray StandInMarketplace::installerBytes(const QString& filename, qint64 size) {
  QByteArray out;
  out.reserve(size);
  out.append(filename.toUtf8().left(size));
  const QByteArray block = QCryptographicHash::hash(filename.toUtf8(), QCryptographicHash::Sha512);
  while (out.size() < size) out.append(block.left(size - out.size()));
  return out;
}

QString StandInMarketplace::installerDigest(const QString& filename, qint64 size) {
  // Demo files run to several megabytes and their digests are asked for again with each seeded
  // organisation, so results are kept for the life of the process. That works because equal name
  // and size mean equal bytes. The map has no lock, so calls must not overlap between threads.
  static std::map<std::pair<QString, qint64>, QString> known;
  const auto key = std::make_pair(filename, size);
  const auto it = known.find(key);
  if (it != known.end()) return it->second;
  const QString digest =
      QString::fromLatin1(QCryptographicHash::hash(installerBytes(filename, size), QCryptographicHash::Sha256).toHex());
  known.emplace(key, digest);
  return digest;
}

// The key has to equal the path that installerDownload hands out, since installerFile compares it
// with the request path as it stands. Adding the same program and filename again replaces the
// bytes.
void StandInMarketplace::addPackageFile(const QString& program, const QString& filename, const QByteArray& bytes) {
  installerFiles[QStringLiteral("/installers/") + program + QLatin1Char('/') + filename] = bytes;
}

// Registers two things for one file: the bytes under "/release-assets/" and a redirect to them
// from the path GitHub would use. `ownerRepo` holds exactly one slash, as in
// "vorlix/studio-desktop", because it fills two segments of either route.
void StandInMarketplace::addReleaseFile(const QString& ownerRepo, const QString& tag, const QString& filename,
                                        const QByteArray& bytes, int status) {
  const QString assetPath = QStringLiteral("/release-assets/") + ownerRepo + QLatin1Char('/') + tag + QLatin1Char('/') + filename;
  installerFiles[assetPath] = bytes;
  // Only the path of the GitHub address is the key. For tag "v1.4.0" it reads
  // "/vorlix/studio-desktop/releases/download/v1.4.0/" and the filename, and the location repeats
  // those parts on the asset host.
  releaseRedirects[QLatin1Char('/') + ownerRepo + QStringLiteral("/releases/download/") + tag + QLatin1Char('/') + filename] =
      {status, QStringLiteral("https://") + assetHost + assetPath};
}

void seedDemoMarketplace(StandInPlatformState& state, const QString& orgId) {
  StandInMarketplace& market = state.feature<StandInMarketplace>();
  StandInMarketplaceOrganization& org = market.organization(orgId);
  // An organisation that already has apps is left alone, so a second call does not undo what a
  // test has changed. A test that brings its own apps gets none of the demo data, including the
  // programs and models below.
  if (!org.apps.empty()) return;
  const StandInOrganization* organization = state.organizationById(orgId);
  // An organisation the platform state does not know still gets the demo, under a fallback name.
  org.apps = demoApps(organization ? organization->name : QStringLiteral("Demo workspace"));
  // Without this countdown the first launch would find 0 and turn the app ready at once, and the
  // starting answer would not be seen.
  org.startingLeft[QStringLiteral("moneyprinterturbo")] = market.startingLaunches;
  // These two entries let the usage route answer before any subscribe call. They differ in kind: 3
  // of 100 free requests used here, and 42 calls counted in a custom unit below.
  org.usage[QStringLiteral("shared-translate")] = {{"pricing_mode", "free_quota"},
                                                   {"free_units_used_period", 3},
                                                   {"free_quota", 100},
                                                   {"free_unit", "requests"},
                                                   {"custom_unit_name", nullptr},
                                                   {"total_charged_usd_period", 0},
                                                   {"call_count_period", 3}};
  org.usage[QStringLiteral("shared-faq")] = {{"pricing_mode", "free"},
                                             {"free_units_used_period", 0},
                                             {"free_quota", 0},
                                             {"free_unit", "answers"},
                                             {"custom_unit_name", "answers"},
                                             {"total_charged_usd_period", 0},
                                             {"call_count_period", 42}};
  org.desktopApps = demoDesktopApps();
  // Every demo installer is served with the size and digest its entry lists.
  for (const StandInJson& program : org.desktopApps) {
    for (const StandInJson& package : program.value("packages", StandInJson::array())) {
      const QString filename = textOf(package, "filename");
      market.addPackageFile(textOf(program, "id"), filename,
                            StandInMarketplace::installerBytes(filename, package.value("size_bytes", qint64(0))));
    }
    const StandInJson releases = program.value("github_releases", StandInJson());
    // Programs without releases, or with a null like "vorlix-recorder", have nothing more to
    // register.
    if (!releases.is_object()) continue;
    for (const auto& [platform, list] : releases.items()) {
      for (const StandInJson& release : list) {
        for (const StandInJson& asset : release.value("assets", StandInJson::array())) {
          // Splits the address into repository, tag and filename: "vorlix/studio-desktop",
          // "v1.3.2" and "VorlixStudio-1.3.2-x64.msi" for the older release.
          static const QRegularExpression releasePath(QStringLiteral("^https://github\\.com/([^/]+/[^/]+)/releases/download/([^/]+)/([^/]+)$"));
          const QRegularExpressionMatch match = releasePath.match(textOf(asset, "url"));
          // Addresses of another form, such as the source archive's, are passed over and get no
          // redirect.
          if (!match.hasMatch()) continue;
          market.addReleaseFile(match.captured(1), match.captured(2), match.captured(3),
                                StandInMarketplace::installerBytes(match.captured(3), asset.value("size_bytes", qint64(0))));
        }
      }
    }
  }

  // Two more models that fill the apps' slots: a chat model that reads images, an image model.
  StandInChatOrganization& chat = state.feature<StandInChatData>().organization(orgId);
  // A model list that a test has already set is kept whole; the two models are added only to a
  // copy of the defaults.
  if (!chat.models) {
    StandInJson models = StandInChatData::defaultModels();
    // The input modalities name "image" beside "text", which is what marks this chat model as able
    // to read pictures for the diagram slot.
    models.push_back({{"name", "qwen-vl-max"},
                      {"display_name", "Qwen VL Max"},
                      {"provider", "qwen"},
                      {"model_type", "chat"},
                      {"provider_config", {{"modalities", {{"input", {"text", "image"}}}}}}});
    // The name must stay equal to the entry in the illustration slot's "allowed_models", or the
    // slot would lose this choice.
    models.push_back({{"name", "qwen-image"}, {"display_name", "Qwen Image"}, {"model_type", "image"}});
    chat.models = std::move(models);
  }
}

}  // namespace vorlix::test
