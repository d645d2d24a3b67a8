// Tovaro project documents as the server sends them, and the three-way merge of a refused
// save: base, local and remote cut from one input.

#include <exception>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const QList<QByteArray> texts = fuzz::parts(fuzz::bytes(data, size), 3);
  Json documents[3];
  for (int i = 0; i < 3; ++i) {
    documents[i] = tryParseJson(texts[i]).value_or(Json::object());
  }
  try {
    (void)TovaroProject::fromJson(documents[0]);
    (void)tovaroEpisodes(documents[0]);
    (void)tovaroVersions(documents[0]);
    (void)tovaroShotResets(documents[0]);
    (void)tovaroSrt(tovaroRows(documents[0]));
    (void)mergeTovaroProjectDocuments(documents[0], documents[1], documents[2]);
  } catch (const std::exception&) {
  }
  return 0;
}
