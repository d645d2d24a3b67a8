/*
 * Plays the legal consent service: it tells an account whether it still has documents to accept,
 * hands out their text and records acceptances. Each handler authenticates the caller first and
 * returns the refusal if there is one. The handlers share one StandInLegalData held by the
 * platform state, so what a test arranges there shows in the next answer. An account counts as
 * non-compliant as long as it has an entry in outstandingByAccount, whatever that entry lists.
 */
#include "tests/support/standin/legal_routes.h"

namespace vorlix::test {

namespace {

constexpr char kTermsEn[] =
    "# Terms of Service\n\n"
    "Effective 1 December 2026.\n\n"
    "These terms govern your use of **Vorlix**, its apps and its APIs.\n\n"
    "## 1. Your account\n\n"
    "You are responsible for the activity of your account and its organisations.\n\n"
    "> Generated content may be inaccurate. Review it before you rely on it.\n\n"
    "## 2. Credits\n\n"
    "- Credits are used by generation requests.\n"
    "- Unused purchased credits do not expire.\n\n"
    "Questions: see [the help centre](https://vorlix.example/help).\n";
constexpr char kTermsZh[] =
    "# 服务条款\n\n"
    "自 2026 年 12 月 1 日起生效。\n\n"
    "本条款适用于您对 **Vorlix** 及其应用和接口的使用。\n\n"
    "## 一、您的账户\n\n"
    "您对账户及其组织内的全部活动负责。\n\n"
    "> 生成的内容可能不准确，请在使用前自行核实。\n\n"
    "## 二、积分\n\n"
    "- 生成请求会消耗积分。\n"
    "- 购买的积分未使用部分不会过期。\n\n"
    "如有疑问，请访问[帮助中心](https://vorlix.example/help)。\n";
constexpr char kPrivacyEn[] =
    "# Privacy Policy\n\n"
    "Effective 1 December 2026.\n\n"
    "We process your account data to provide the service.\n\n"
    "## What we collect\n\n"
    "1. Account details: e-mail address and display name.\n"
    "2. Content you create and upload.\n\n"
    "> We never sell your personal data.\n";
constexpr char kPrivacyZh[] =
    "# 隐私政策\n\n"
    "自 2026 年 12 月 1 日起生效。\n\n"
    "我们处理您的账户数据以提供服务。\n\n"
    "## 我们收集的信息\n\n"
    "1. 账户信息：电子邮件地址和显示名称。\n"
    "2. 您创建和上传的内容。\n\n"
    "> 我们绝不出售您的个人数据。\n";

StandInReply consentStatus(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const StandInLegalData& data = legalData(state);
  const auto it = data.outstandingByAccount.find(caller.account->id);
  if (it == data.outstandingByAccount.end()) {
    return StandInReply::json({{"compliant", true}, {"outstandingDocuments", StandInJson::array()}});
  }
  StandInJson body = {{"compliant", false}};
  // Null makes an answer with "compliant": false and no list, which is not the same as sending an
  // empty list.
  if (!it->second.outstandingDocuments.is_null()) {
    body["outstandingDocuments"] = it->second.outstandingDocuments;
  }
  return StandInReply::json(body);
}

StandInReply documents(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  return StandInReply::json(legalData(state).documents);
}

StandInReply accept(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  const StandInJson& body = request.json;
  // Only the JSON value true passes; the string "true", a missing key or a body that is no object
  // gets 400 and is not counted as an acceptance.
  if (!body.is_object() || !body.contains("accepted") || body["accepted"] != StandInJson(true)) {
    return StandInReply::error(400, QStringLiteral("accepted_required"),
                               QStringLiteral("The body must be {\"accepted\": true}"));
  }
  StandInLegalData& data = legalData(state);
  ++data.acceptances;
  // The queue is shared by all accounts, so whoever accepts next takes the front entry. With one
  // entry ["terms"], the first POST answers "compliant": false and leaves "terms" outstanding; the
  // second finds the queue empty and answers true.
  if (!data.remainingAfterAcceptance.empty()) {
    StandInJson remaining = data.remainingAfterAcceptance.front();
    data.remainingAfterAcceptance.pop_front();
    data.outstandingByAccount[caller.account->id].outstandingDocuments = remaining;
    return StandInReply::json({{"compliant", false}});
  }
  // Removing the entry is what makes the account compliant; for an account without one this
  // changes nothing.
  data.outstandingByAccount.erase(caller.account->id);
  return StandInReply::json({{"compliant", true}});
}

}  // namespace

// Replaces an earlier requirement of the account instead of adding to it. An empty list still
// makes the account non-compliant, because only the presence of the entry counts.
void StandInLegalData::requireConsent(const QString& accountId, StandInJson outstanding) {
  outstandingByAccount[accountId].outstandingDocuments = std::move(outstanding);
}

bool StandInLegalData::isCompliant(const QString& accountId) const {
  return outstandingByAccount.find(accountId) == outstandingByAccount.end();
}

// Keyed by document and then by language, so the Chinese terms are at ["terms"]["zh"].
StandInJson StandInLegalData::defaultDocuments() {
  return {
      {"terms", {{"en", kTermsEn}, {"zh", kTermsZh}}},
      {"privacy", {{"en", kPrivacyEn}, {"zh", kPrivacyZh}}},
  };
}

StandInLegalData& legalData(StandInPlatformState& state) { return state.feature<StandInLegalData>(); }

void registerLegalRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer, so the state must outlive the routes on the server.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/legal/consent"), [s](const StandInRequest& r) { return consentStatus(*s, r); });
  server.route("POST", QStringLiteral("/api/legal/consent"), [s](const StandInRequest& r) { return accept(*s, r); });
  server.route("GET", QStringLiteral("/api/legal/consent/documents"),
               [s](const StandInRequest& r) { return documents(*s, r); });
}

}  // namespace vorlix::test
