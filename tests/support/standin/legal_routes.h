#pragma once

#include <QString>

#include <deque>
#include <map>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// What one account still has to accept. An account without an entry is compliant.
struct StandInLegalOutstanding {
  // The "outstandingDocuments" sent while the account is not compliant; null leaves the key out.
  StandInJson outstandingDocuments = StandInJson::array({"terms", "privacy"});
};

// The legal documents and who must accept them. Tests arrange it before a run and read what
// was accepted after.
struct StandInLegalData {
  // The answer of GET "/api/legal/consent/documents".
  StandInJson documents = defaultDocuments();
  std::map<QString, StandInLegalOutstanding> outstandingByAccount;
  // What each acceptance leaves outstanding, in turn: while this holds entries, an acceptance
  // takes the first and the account stays non-compliant with it (newer versions published in
  // between); once empty, an acceptance makes the account compliant.
  std::deque<StandInJson> remainingAfterAcceptance;
  int acceptances = 0;  // accepted POSTs, all accounts

  void requireConsent(const QString& accountId,
                      StandInJson outstanding = StandInJson::array({"terms", "privacy"}));
  bool isCompliant(const QString& accountId) const;

  // Terms and privacy policy in English and Chinese, in Markdown.
  static StandInJson defaultDocuments();
};

StandInLegalData& legalData(StandInPlatformState& state);

// GET "/api/legal/consent", POST "/api/legal/consent" ({"accepted": true}) and GET
// "/api/legal/consent/documents", each for the bearer token's account.
void registerLegalRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
