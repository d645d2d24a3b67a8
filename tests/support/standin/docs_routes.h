#pragma once
// The platform's developer docs and the gateway's model list.
//
// GET "/api/docs/mobile" ?locale=zh|en [&slug=<slugPath>] answers from `StandInDocsData`: the
// page list, the sidebar, one page (the first without a slug), its contents, its neighbours and
// "specialSection". An unknown slug answers 404, so the app falls back to its built-in pages
// (the seeded set has no "billing"). A zh request gets a page's Chinese text when it has one,
// else the English one with "localeFallback" true.
// GET "/api/v1/models" answers {"object": "list", "data": [...]} for a signed-in caller: one row
// per model of the caller's organisation ("/api/models", "owned_by" from its provider), then
// `extraGatewayModels`.

#include <QString>

#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInDocPage {
  QString slugPath;
  QString section;
  QString sectionLabelEn;
  QString sectionLabelZh;
  QString titleEn;
  QString titleZh;  // empty: no translation
  QString bodyEn;
  QString bodyZh;
  int order = 0;
  QString specialSection;
};

struct StandInDocsData {
  StandInDocsData();
  // In list order; sections follow the order of their first page.
  std::vector<StandInDocPage> pages;
  // Gateway rows after the organisation's models (ids without a platform record).
  StandInJson extraGatewayModels = StandInJson::array();
};

void registerDocsRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
