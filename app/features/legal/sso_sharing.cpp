/*
 * Binds the shared disclosure loader and the shared disclosure section to one packaged sign-in
 * document, so the task and the widget read the same asset path.
 */
#include "app/features/legal/sso_sharing.h"

#include "app/features/legal/sharing_recipient_disclosure.h"

namespace vorlix {

// Not a coroutine itself: it hands back the loader's task, so a source passed in must stay alive
// until that task ends.
QCoro::Task<Json> loadSsoSharingDisclosure(SharingDisclosureSource* source) {
  return loadSharingDisclosure(source ? *source : PackagedSharingDisclosureSource::instance(),
                               QString::fromLatin1(kSsoSharingAsset));
}

SsoSharingSection::SsoSharingSection(SharingDisclosureSource* source, UrlLauncher* launcher,
                                     QWidget* parent)
    : SharingDisclosureSection(QString::fromLatin1(kSsoSharingAsset),
                               {u"Third-party sign-in and authentication", u"第三方登录与身份认证",
                                u"Could not load sign-in information.", u"无法加载登录共享说明。"},
                               false, source, launcher, parent) {
  setObjectName(QStringLiteral("sso-sharing-section"));
}

}  // namespace vorlix
