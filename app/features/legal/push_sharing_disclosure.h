#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"
#include "app/features/legal/sharing_disclosure_section.h"

namespace vorlix {

class SharingDisclosureSource;
class UrlLauncher;

inline constexpr char kPushSharingAsset[] = "assets/legal/push_sharing.json";

// The decoded packaged disclosure of the push-notification services; fails when it cannot be
// read, is not JSON, or is not an object. Null source: the packaged assets.
QCoro::Task<Json> loadPushSharingDisclosure(SharingDisclosureSource* source = nullptr);

// "Push notification data sharing", below a divider: the services that deliver notifications.
class PushSharingSection : public SharingDisclosureSection {
  Q_OBJECT

 public:
  explicit PushSharingSection(SharingDisclosureSource* source = nullptr,
                              UrlLauncher* launcher = nullptr, QWidget* parent = nullptr);
};

}  // namespace vorlix
