#include "app/features/legal/push_sharing_disclosure.h"

#include "app/features/legal/sharing_recipient_disclosure.h"

namespace vorlix {

QCoro::Task<Json> loadPushSharingDisclosure(SharingDisclosureSource* source) {
  return loadSharingDisclosure(source ? *source : PackagedSharingDisclosureSource::instance(),
                               QString::fromLatin1(kPushSharingAsset));
}

PushSharingSection::PushSharingSection(SharingDisclosureSource* source, UrlLauncher* launcher,
                                       QWidget* parent)
    : SharingDisclosureSection(QString::fromLatin1(kPushSharingAsset),
                               {u"Push notification data sharing", u"推送通知信息共享",
                                u"Could not load push information.", u"无法加载推送说明。"},
                               true, source, launcher, parent) {
  setObjectName(QStringLiteral("push-sharing-section"));
}

}  // namespace vorlix
