/*
 * Answers support ticket and help content requests on a test server from data held in memory, and
 * fills that data with demo content. Every handler and seed function reaches the same
 * StandInSupportData through state.feature, so a ticket that is seeded or posted shows up in the
 * next listing. Ticket handlers authenticate first and then look only at the caller's own tickets,
 * while the help handlers read by locale or path without a caller. Registration and seeding do not
 * depend on each other's order, but a request sees only what was stored before it.
 */
#include "tests/support/standin/support_routes.h"

#include <QFile>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

// Converting to UTC first makes the text independent of the time zone of the machine running the
// tests; milliseconds are kept and the result ends in "Z".
std::string iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

StandInJson ticketJson(const StandInSupportTicket& t) {
  StandInJson json = {{"id", t.id.toStdString()},
                      {"category", t.category.toStdString()},
                      {"subject", t.subject.toStdString()},
                      {"status", t.status.toStdString()},
                      {"created_at", iso(t.createdAt)}};
  // The key is present even without a reply, as null. Both arms are wrapped in StandInJson because
  // a string and nullptr have no common type for the conditional.
  json["last_reply_at"] = t.lastReplyAt ? StandInJson(iso(*t.lastReplyAt)) : StandInJson(nullptr);
  return json;
}

// Id and account must both match, so a ticket of another account gives the same nullptr, and the
// same 404 in the handlers, as one that does not exist. The pointer goes into the tickets vector
// and must not be kept across a call to add, which can reallocate it.
StandInSupportTicket* ticketOf(StandInSupportData& data, const QString& id, const QString& accountId) {
  for (StandInSupportTicket& t : data.tickets) {
    if (t.id == id && t.accountId == accountId) return &t;
  }
  return nullptr;
}

StandInReply listTickets(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  // The refusal is dereferenced only on this path, where the caller has tested false;
  // caller.account is used only after it.
  if (!caller) return *caller.refusal;
  bool ok = false;
  const int offset = request.queryValue(QStringLiteral("offset")).toInt(&ok);
  // An empty or non-numeric offset leaves ok false and is refused like a negative one, so the
  // first page has to be asked for with an explicit 0.
  if (!ok || offset < 0) return StandInReply::error(400, QStringLiteral("invalid_offset"));
  StandInSupportData& data = state.feature<StandInSupportData>();
  std::vector<const StandInSupportTicket*> mine;
  for (const StandInSupportTicket& t : data.tickets) {
    if (t.accountId == caller.account->id) mine.push_back(&t);
  }
  // Tickets are stored in creation order, so reversing gives newest first without comparing
  // createdAt. A ticket added with an older date would still be listed by its insertion position.
  std::reverse(mine.begin(), mine.end());
  StandInJson list = StandInJson::array();
  // The casts are sound because negative offsets were refused above. With 55 tickets, offset 0
  // yields indexes 0 to 49 and offset 50 yields 50 to 54; an offset at or past the end yields an
  // empty list rather than an error.
  for (size_t i = size_t(offset); i < mine.size() && i < size_t(offset) + 50; ++i) list.push_back(ticketJson(*mine[i]));
  return StandInReply::json({{"tickets", list}});
}

StandInReply showTicket(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInSupportTicket* t = ticketOf(state.feature<StandInSupportData>(), request.pathParameter("id"), caller.account->id);
  if (!t) return StandInReply::error(404, QStringLiteral("ticket_not_found"));
  StandInJson messages = StandInJson::array();
  for (const StandInSupportMessage& m : t->messages) {
    messages.push_back({{"author_kind", m.authorKind.toStdString()}, {"body", m.body.toStdString()},
                        {"created_at", iso(m.createdAt)}});
  }
  StandInJson attachments = StandInJson::array();
  for (const StandInSupportAttachment& a : t->attachments) {
    attachments.push_back({{"id", a.id.toStdString()}, {"name", a.name.toStdString()}});
  }
  return StandInReply::json({{"ticket", ticketJson(*t)}, {"messages", messages}, {"attachments", attachments}});
}

StandInReply createTicket(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInSupportData& data = state.feature<StandInSupportData>();
  // Recorded before the duplicate check and the validation, so repeats and refused forms are
  // counted too; only unauthenticated requests are left out.
  data.creates.push_back(request.parts);
  const QString requestId = request.field(QStringLiteral("clientRequestId"));
  for (const StandInSupportTicket& t : data.tickets) {
    // An empty request id never matches, so requests without one each create a ticket. The account
    // is compared as well, which lets two accounts use the same id independently. A match returns
    // before the subject and description are checked, leaves the stored ticket unchanged and
    // answers 201 like the first request.
    if (!requestId.isEmpty() && t.clientRequestId == requestId && t.accountId == caller.account->id) {
      return StandInReply::json({{"id", t.id.toStdString()}}, 201);
    }
  }
  const QString subject = request.field(QStringLiteral("subject"));
  const QString description = request.field(QStringLiteral("description"));
  // Only empty text is refused: a subject of blanks passes, and the category is stored as sent,
  // even when empty.
  if (subject.isEmpty() || description.isEmpty()) return StandInReply::error(400, QStringLiteral("invalid_ticket"));
  // The reference points into the tickets vector, so nothing below may add another ticket while it
  // is in use.
  StandInSupportTicket& t = data.add(caller.account->id, subject, request.field(QStringLiteral("category")), state.now());
  t.clientRequestId = requestId;
  t.orgId = QString::fromUtf8(request.header("x-org-id"));
  t.messages.push_back({QStringLiteral("user"), description, state.now()});
  int n = 0;
  // The number grows only for accepted parts, because ++n comes after the skip. For ticket-3, two
  // screenshots with a text field between them become ticket-3-a1 and ticket-3-a2.
  for (const StandInPart& part : request.parts) {
    if (part.name != QLatin1String("screenshots") || !part.isFile()) continue;
    t.attachments.push_back({t.id + QStringLiteral("-a") + QString::number(++n), part.filename, part.data,
                             part.contentType});
  }
  return StandInReply::json({{"id", t.id.toStdString()}}, 201);
}

StandInReply replyTicket(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInSupportTicket* t = ticketOf(state.feature<StandInSupportData>(), request.pathParameter("id"), caller.account->id);
  if (!t) return StandInReply::error(404, QStringLiteral("ticket_not_found"));
  // The order of the tests matters: the key is looked up only in an object, and its value read
  // only once the key is known to exist. An empty string is accepted as a message.
  if (!request.json.is_object() || !request.json.contains("message") || !request.json["message"].is_string()) {
    return StandInReply::error(400, QStringLiteral("invalid_reply"));
  }
  t->messages.push_back({QStringLiteral("user"), QString::fromStdString(request.json["message"].get<std::string>()),
                         state.now()});
  // The user's own reply moves this time too, not just an operator's. The status is left alone, so
  // a closed ticket takes the reply and stays closed.
  t->lastReplyAt = state.now();
  return StandInReply::json({{"ok", true}});
}

// The attachment is searched for only inside a ticket the caller owns, so knowing an attachment id
// is not enough to read its bytes. The two 404 codes tell a missing ticket from a missing
// attachment.
StandInReply attachment(StandInPlatformState& state, const StandInRequest& request) {
  const StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInSupportTicket* t = ticketOf(state.feature<StandInSupportData>(), request.pathParameter("id"), caller.account->id);
  if (!t) return StandInReply::error(404, QStringLiteral("ticket_not_found"));
  for (const StandInSupportAttachment& a : t->attachments) {
    if (a.id == request.pathParameter("att")) return StandInReply::bytes(a.bytes, a.contentType);
  }
  return StandInReply::error(404, QStringLiteral("attachment_not_found"));
}

// A locale with no entry, including an empty one, gives an empty array instead of an error. Using
// find keeps the lookup from inserting that locale into the map.
StandInJson localeList(const std::map<QString, StandInJson>& byLocale, const QString& locale) {
  const auto it = byLocale.find(locale);
  return it == byLocale.end() ? StandInJson::array() : it->second;
}

}  // namespace

// Ids come from the counter and not from the vector's size, so they stay unique even if tickets
// are removed. Fields not passed in keep their defaults, such as the status "pending", and callers
// set them through the returned reference, which holds only until the next add.
StandInSupportTicket& StandInSupportData::add(const QString& accountId, const QString& subject,
                                              const QString& category, const QDateTime& createdAt) {
  StandInSupportTicket t;
  t.id = QStringLiteral("ticket-") + QString::number(nextId++);
  t.accountId = accountId;
  t.subject = subject;
  t.category = category;
  t.createdAt = createdAt;
  tickets.push_back(std::move(t));
  return tickets.back();
}

void registerSupportRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers copy this pointer, not the state, so the state must outlive every request the
  // server handles.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/support/tickets"), [s](const StandInRequest& r) { return listTickets(*s, r); });
  server.route("POST", QStringLiteral("/api/support/tickets"), [s](const StandInRequest& r) { return createTicket(*s, r); });
  server.route("GET", QStringLiteral("/api/support/tickets/{id}/attachments/{att}"),
               [s](const StandInRequest& r) { return attachment(*s, r); });
  server.route("GET", QStringLiteral("/api/support/tickets/{id}"), [s](const StandInRequest& r) { return showTicket(*s, r); });
  server.route("PATCH", QStringLiteral("/api/support/tickets/{id}"),
               [s](const StandInRequest& r) { return replyTicket(*s, r); });
  server.route("GET", QStringLiteral("/api/public/help/articles"), [s](const StandInRequest& r) {
    return StandInReply::json(
        {{"articles", localeList(s->feature<StandInSupportData>().articles, r.queryValue(QStringLiteral("locale")))}});
  });
  server.route("GET", QStringLiteral("/api/public/help/guides"), [s](const StandInRequest& r) {
    return StandInReply::json(
        {{"guides", localeList(s->feature<StandInSupportData>().guides, r.queryValue(QStringLiteral("locale")))}});
  });
  server.route("*", QStringLiteral("/help/{path*}"), [s](const StandInRequest& r) {
    const StandInSupportData& data = s->feature<StandInSupportData>();
    // The lookup uses the whole request path, so asset keys must include the leading "/help/". The
    // stored resource builds the reply from the request itself.
    const auto it = data.assets.find(r.path);
    if (it == data.assets.end()) return StandInReply::error(404, QStringLiteral("not_found"));
    return it->serve(r);
  });
}

// Only the exact text "zh" selects Chinese; any other locale gets the English texts. Slugs,
// categories and flags are shared, so both languages return the same articles in the same order.
StandInJson demoHelpArticles(const QString& locale) {
  const bool zh = locale == QLatin1String("zh");
  struct Row {
    const char* slug;
    const char* category;
    const char* en[3];  // title, summary, step
    const char* zhText[3];
    bool updated;
    bool prerequisites;
  };
  // The two flags appear in all four combinations, for example sign-up (true, false) and
  // cancel-plan (false, true). In English the phrase "missing credits" stands only in the step
  // texts of cancel-plan and missing-credits, not in a title or summary, so a search has to read
  // the steps to find it.
  static const Row rows[] = {
      {"sign-up", "account", {"Sign up", "Create your account with an email address.", "Open the sign-up page and enter your email"},
       {"注册账号", "使用邮箱创建账号。", "打开注册页并填写邮箱"}, true, false},
      {"verification-email", "account", {"Verification email", "What to do when the verification email does not arrive.", "Check the spam folder, then resend the email"},
       {"验证邮件", "收不到验证邮件时怎么办。", "检查垃圾邮件，然后重新发送"}, true, true},
      {"reset-password", "account", {"Reset your password", "Choose a new password from the sign-in page.", "Press Forgot password on the sign-in page"},
       {"重置密码", "在登录页设置新密码。", "在登录页点击忘记密码"}, false, false},
      {"choose-plan", "plans", {"Choose a plan", "Compare the subscription plans.", "Open Plans and compare the monthly credits"},
       {"选择套餐", "比较各订阅套餐。", "打开套餐页比较每月积分"}, true, false},
      {"cancel-plan", "plans", {"Cancel a subscription", "Stop the renewal of your plan.", "Open Plans and turn off renewal; missing credits stay until the period ends"},
       {"取消订阅", "停止套餐续费。", "打开套餐页关闭续费"}, false, true},
      {"missing-credits", "billing", {"Credits not received", "When a top-up does not show in your balance.", "If you see missing credits after paying, wait five minutes and refresh"},
       {"积分未到账", "充值后余额未更新。", "付款后积分未到账请等待五分钟再刷新"}, true, true},
      {"invoice", "billing", {"Get an invoice", "Download invoices for your payments.", "Open Billing and press Invoice next to the payment"},
       {"获取发票", "下载付款发票。", "打开账单页点击付款旁的发票"}, true, false},
      {"refund", "billing", {"Ask for a refund", "How refunds of credit packs work.", "Contact support with the order number"},
       {"申请退款", "积分包退款说明。", "联系支持并提供订单号"}, false, false},
  };
  StandInJson list = StandInJson::array();
  for (const Row& row : rows) {
    const char* const* text = zh ? row.zhText : row.en;
    StandInJson article = {{"slug", row.slug}, {"title", text[0]}, {"summary", text[1]}, {"category", row.category}};
    // Absence is shown in two ways: prerequisites is always present and may be an empty string,
    // while updated_at is left out altogether when the row has no update.
    article["prerequisites"] = row.prerequisites ? (zh ? "需要已登录的账号。" : "You need a signed-in account.") : "";
    if (row.updated) article["updated_at"] = "2026-03-14T09:30:00Z";
    // Only the first of the two steps has an imagePath, so readers meet steps with and without a
    // picture.
    article["steps"] = StandInJson::array({{{"text", text[2]}, {"imagePath", "/help/img/1.png"}},
                                           {{"text", zh ? "完成后返回应用" : "Return to the app when done"}}});
    list.push_back(article);
  }
  return list;
}

// Assigning by key replaces what was there, so seeding again resets both locales instead of
// doubling the articles.
void seedDemoHelpArticles(StandInPlatformState& state) {
  StandInSupportData& data = state.feature<StandInSupportData>();
  data.articles[QStringLiteral("en")] = demoHelpArticles(QStringLiteral("en"));
  data.articles[QStringLiteral("zh")] = demoHelpArticles(QStringLiteral("zh"));
}

QByteArray demoHelpClip() {
  QFile file(QStringLiteral(":/standin/demo_clip.webm"));
  // When the clip cannot be opened from the Qt resources, the result is an empty array with no
  // error, and the seeded videos then have no bytes.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QByteArray demoHelpCaptions() {
  // The cues differ on purpose in form: the first has an identifier, short timestamps and an align
  // setting, the second has timestamps with hours, and the third has two lines of text. Every line
  // ends in CRLF, and the blank lines separate the blocks, so both must survive an edit.
  return QByteArray("WEBVTT\r\n\r\nNOTE recorded on the web test environment\r\n\r\n"
                    "1\r\n00:00.500 --> 00:02.000 align:center\r\nWelcome\r\n\r\n"
                    "00:00:05.000 --> 00:00:07.000\r\nOpen Billing\r\n\r\n"
                    "00:08.000 --> 00:10.000\r\nChoose a pack\r\nthen pay\r\n");
}

void seedDemoHelpGuides(StandInPlatformState& state) {
  StandInSupportData& data = state.feature<StandInSupportData>();
  for (const QString locale : {QStringLiteral("en"), QStringLiteral("zh")}) {
    const bool zh = locale == QLatin1String("zh");
    // The first chapter starts at 5 s, the same moment as the "Open Billing" cue; the second uses
    // a fraction, 130.4, so seconds cannot be read as a whole number.
    StandInJson chapters = StandInJson::array({{{"title", zh ? "打开账单" : "Open Billing"}, {"seconds", 5}},
                                               {{"title", zh ? "选择积分包" : "Choose a pack"}, {"seconds", 130.4}}});
    // This is the only guide with a poster, captions and chapters. Both recordings share the
    // chapters, and the Chinese guide names the English captions file as well.
    StandInJson topUp = {
        {"id", "top-up"},
        {"title", zh ? "充值积分" : "Top up credits"},
        {"summary", zh ? "购买积分包并查看余额。" : "Buy a credit pack and check the balance."},
        {"poster", "/help/posters/top-up.png"},
        {"recordings",
         StandInJson::array({{{"id", "org"}, {"source", "/help/videos/top-up-org.webm"},
                              {"captions", "/help/captions/top-up.en.vtt"}, {"chapters", chapters}},
                             {{"id", "personal"}, {"source", "/help/videos/top-up-personal.webm"},
                              {"captions", "/help/captions/top-up.en.vtt"}, {"chapters", chapters}}})}};
    StandInJson signIn = {{"id", "sign-in"},
                          {"title", zh ? "登录" : "Sign in"},
                          {"summary", zh ? "使用邮箱登录。" : "Sign in with your email."},
                          {"recordings", StandInJson::array({{{"id", "personal"}, {"source", "/help/videos/sign-in.webm"}}})}};
    // The source is an absolute URL on another host, so no asset is stored for it below.
    StandInJson outside = {{"id", "outside"},
                           {"title", zh ? "外部视频" : "Elsewhere"},
                           {"summary", zh ? "托管在其他站点。" : "Hosted on another site."},
                           {"recordings", StandInJson::array({{{"id", "org"}, {"source", "https://cdn.example/x.webm"}}})}};
    data.guides[locale] = StandInJson::array({topUp, signIn, outside});
  }
  const QByteArray clip = demoHelpClip();
  // These paths must equal the source values in the recordings above, since the help route finds
  // an asset by its full path.
  for (const char* path : {"/help/videos/top-up-org.webm", "/help/videos/top-up-personal.webm", "/help/videos/sign-in.webm"}) {
    data.assets.insert(QString::fromLatin1(path), StandInByteResource{clip, "video/webm"});
  }
  data.assets.insert(QStringLiteral("/help/captions/top-up.en.vtt"), StandInByteResource{demoHelpCaptions(), "text/vtt"});
}

// Help content is overwritten on a second call, but tickets are appended, so calling twice leaves
// 110 of them. The ticket numbers match the question numbers only when nextId is still 1 at the
// start.
void seedDemoSupport(StandInPlatformState& state, const QString& accountId, const QDateTime& now,
                     const QList<QByteArray>& attachments) {
  seedDemoHelpArticles(state);
  seedDemoHelpGuides(state);
  StandInSupportData& data = state.feature<StandInSupportData>();
  static const char* categories[] = {"account", "plans", "billing", "other", "x"};
  static const char* statuses[] = {"pending", "in_progress", "resolved", "closed"};
  // Creation times run from 55 hours before now for i = 1 to one hour before for i = 55, so
  // insertion order agrees with date order. The count exceeds the page size of 50, which leaves
  // five tickets for a second page.
  for (int i = 1; i <= 55; ++i) {
    StandInSupportTicket& t = data.add(accountId, QStringLiteral("Question %1").arg(i),
                                       QString::fromLatin1(categories[i % 5]), now.addSecs(-3600 * (56 - i)));
    t.status = QString::fromLatin1(statuses[i % 4]);
    t.messages.push_back({QStringLiteral("user"), QStringLiteral("Details of question %1").arg(i), t.createdAt});
    // The last ticket would come out as "account" and "closed" (55 % 5 = 0, 55 % 4 = 3), so its
    // fields are overwritten here.
    if (i == 55) {
      t.subject = QStringLiteral("Credits missing after top-up");
      t.category = QStringLiteral("billing");
      t.status = QStringLiteral("in_progress");
      t.messages.push_back({QStringLiteral("operator"), QStringLiteral("Thanks, we are checking the payment."),
                            now.addSecs(-600)});
      t.messages.push_back({QStringLiteral("operator"), QStringLiteral("The credits are on your balance now."),
                            now.addSecs(-300)});
      // Equal to the time of the last operator message, five minutes before now. The other seeded
      // tickets have no reply time and report null.
      t.lastReplyAt = now.addSecs(-300);
      for (int a = 0; a < attachments.size(); ++a) {
        // Ids follow the scheme of createTicket, giving ticket-55-a1 for the first on fresh data.
        // The content type is omitted, so the struct's default "image/png" applies and the bytes
        // passed in should be PNG.
        t.attachments.push_back({t.id + QStringLiteral("-a") + QString::number(a + 1),
                                 QStringLiteral("window-%1.png").arg(a + 1), attachments[a]});
      }
    }
  }
}

}  // namespace vorlix::test
