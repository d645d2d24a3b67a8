#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"
#include "app/features/legal/sharing_disclosure_section.h"

namespace vorlix {

class SharingDisclosureSource;
class UrlLauncher;

inline constexpr char kSsoSharingAsset[] = "assets/legal/sso_sharing.json";

// The decoded packaged disclosure of the sign-in and authentication providers; fails when it
// cannot be read, is not JSON, or is not an object. Null source: the packaged assets.
QCoro::Task<Json> loadSsoSharingDisclosure(SharingDisclosureSource* source = nullptr);

// "Third-party sign-in and authentication": the providers that take part in signing in.
class SsoSharingSection : public SharingDisclosureSection {
  Q_OBJECT

 public:
  explicit SsoSharingSection(SharingDisclosureSource* source = nullptr,
                             UrlLauncher* launcher = nullptr, QWidget* parent = nullptr);
};

}  // namespace vorlix
