#include "tests/support/standin/account_routes.h"

#include <QUrlQuery>

namespace vorlix::test {

namespace {

// Kept as a feature of the platform state, so the count runs across accounts and not per account:
// if one account uploads first and another second, their paths end in "-1" and "-2".
struct AvatarUploads {
  int count = 0;
};

// An empty string becomes JSON null, so a client sees "not set" and not an empty name, slug or
// URL.
StandInJson nullableText(const QString& value) {
  return value.isEmpty() ? StandInJson(nullptr) : StandInJson(value.toStdString());
}

// The organisation a request works in: its "x-org-id" when the caller belongs to it, else
// the caller's personal organisation, else the first one. Null with a refusal when the header
// names an organisation the caller is not a member of.
StandInOrganization* organizationFor(StandInPlatformState& state, const StandInAccount& account,
                                     const StandInRequest& request, std::optional<StandInReply>* refusal) {
  // Trimming makes a header of blanks count as no header, which leads to the fallbacks below and
  // not to a 403.
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    if (state.isMember(account.id, requested)) return state.organizationById(requested);
    *refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                   QStringLiteral("Not a member of this organization"));
    return nullptr;
  }
  if (StandInOrganization* personal = state.personalOrganizationOf(account.id)) return personal;
  const auto memberships = state.membershipsOf(account.id);
  // A caller without memberships gets null with no refusal set. Callers must therefore look at the
  // refusal and the pointer separately.
  return memberships.empty() ? nullptr : state.organizationById(memberships.front().orgId);
}

// Collects the caller's organisations and their plans in one pass over the memberships, then works
// out the current plan on its own, since the header may name an organisation that can't be used.
StandInReply profile(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const StandInAccount& account = *caller.account;

  StandInJson organizations = StandInJson::array();
  StandInJson plans = StandInJson::object();
  for (const StandInMembership& m : state.membershipsOf(account.id)) {
    const StandInOrganization* org = state.organizationById(m.orgId);
    // A membership whose organisation can't be found is left out, so the list can be shorter than
    // the memberships.
    if (!org) continue;
    organizations.push_back({
        {"org_id", org->id.toStdString()},
        {"role", m.role.toStdString()},
        {"organization",
         {{"name", org->name.toStdString()},
          {"account_type", org->accountType.toStdString()},
          {"slug", nullableText(org->slug)}}},
    });
    // Organisations without a plan get no key here, so a reader must expect missing entries and
    // not null ones.
    if (const StandInPlan* plan = state.planFor(org->id)) plans[org->id.toStdString()] = plan->toJson();
  }

  // A stale "x-org-id" (an organisation the user left) falls back rather than failing the profile.
  std::optional<StandInReply> ignored;
  const StandInOrganization* current = organizationFor(state, account, request, &ignored);
  if (!current) {
    // The request is const, so the header is removed from a copy. Without it the second lookup
    // can't be refused and goes straight to the personal or first organisation.
    StandInRequest withoutHeader = request;
    withoutHeader.headers.remove("x-org-id");
    current = organizationFor(state, account, withoutHeader, &ignored);
  }
  const StandInPlan* currentPlan = current ? state.planFor(current->id) : nullptr;

  return StandInReply::json({
      {"user",
       {{"id", account.id.toStdString()},
        {"email", account.email.toStdString()},
        {"displayName", nullableText(account.displayName)},
        {"avatarUrl", nullableText(account.avatarUrl)}}},
      {"organizations", organizations},
      {"plansByOrgId", plans},
      {"currentPlan", currentPlan ? currentPlan->toJson() : StandInJson(nullptr)},
  });
}

// Unlike profile(), this passes on the 403 for a foreign "x-org-id". Having no organisation and
// having one without a plan both end in the same 404.
StandInReply currentPlan(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  std::optional<StandInReply> refusal;
  const StandInOrganization* org = organizationFor(state, *caller.account, request, &refusal);
  if (refusal) return *refusal;
  const StandInPlan* plan = org ? state.planFor(org->id) : nullptr;
  if (!plan) return StandInReply::error(404, QStringLiteral("plan_not_found"), QStringLiteral("No plan for this organization"));
  return StandInReply::json(plan->toJson());
}

StandInReply provisionPersonal(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  bool created = false;
  const StandInOrganization& org = state.provisionPersonalOrganization(caller.account->id, &created);
  // Status 201 tells a client that the organisation is new; repeating the call when one exists
  // gives 200 with "created" false.
  return StandInReply::json({{"orgId", org.id.toStdString()}, {"created", created}}, created ? 201 : 200);
}

StandInReply uploadAvatar(StandInServer& server, StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const StandInPart* file = request.part(QStringLiteral("file"));
  // A plain form field named "file" and a file of zero bytes are refused like a missing part,
  // before the counter moves.
  if (!file || !file->isFile() || file->data.isEmpty()) {
    return StandInReply::error(400, QStringLiteral("avatar_file_required"), QStringLiteral("A file part named \"file\" is required"));
  }
  // The upload is served back from this server, so the app can show it.
  const int uploads = ++state.feature<AvatarUploads>().count;
  // The number makes the path differ from upload to upload, even for the same account, so a client
  // that caches images by URL loads the new picture.
  const QString path = QStringLiteral("/media/avatars/%1-%2").arg(caller.account->id).arg(uploads);
  StandInByteResource image;
  image.data = file->data;
  image.contentType = file->contentType.isEmpty() ? QByteArray("application/octet-stream") : file->contentType;
  image.etag = QByteArray::number(uploads);
  server.resource(path, image);
  // profile() reports this same field as "avatarUrl".
  caller.account->avatarUrl = server.url(path).toString();
  return StandInReply::json({{"avatar_url", caller.account->avatarUrl.toStdString()}});
}

// The platform page the browser lands on after a hosted-auth sign-in; it hands the result to
// the app's URL scheme named in "native_redirect_to".
StandInReply authCallback(const StandInRequest& request) {
  const QString native = request.queryValue(QStringLiteral("native_redirect_to"));
  if (native.isEmpty()) return StandInReply::error(400, QStringLiteral("native_redirect_to_required"));
  QUrl target(native);
  QUrlQuery forwarded(target);
  // Just these four parameters are handed on, and those that are absent or empty are left out.
  for (const char* key : {"code", "error", "error_code", "error_description"}) {
    const QString value = request.queryValue(QString::fromLatin1(key));
    if (!value.isEmpty()) forwarded.addQueryItem(QString::fromLatin1(key), value);
  }
  target.setQuery(forwarded);
  return StandInReply::text("Returning to the app", 302).withHeader("Location", target.toEncoded());
}

}  // namespace

void registerAccountRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers capture these pointers by value, so the server and the state must outlive the
  // registered routes.
  StandInPlatformState* s = &state;
  StandInServer* srv = &server;
  server.route("GET", QStringLiteral("/api/auth/profile"), [s](const StandInRequest& r) { return profile(*s, r); });
  server.route("GET", QStringLiteral("/api/plans/current"), [s](const StandInRequest& r) { return currentPlan(*s, r); });
  server.route("POST", QStringLiteral("/api/organizations/provision-personal"),
               [s](const StandInRequest& r) { return provisionPersonal(*s, r); });
  server.route("POST", QStringLiteral("/api/account/avatar"),
               [srv, s](const StandInRequest& r) { return uploadAvatar(*srv, *s, r); });
  server.route("GET", QStringLiteral("/auth/callback"), [](const StandInRequest& r) { return authCallback(r); });
}

}  // namespace vorlix::test
