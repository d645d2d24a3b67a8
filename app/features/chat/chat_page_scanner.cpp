// The chat page's way into the object scanner.

#include <QPointer>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/object_scanner_page.h"
#include "app/platform/camera_facility.h"

namespace vorlix {

namespace {

// Opens the object scanner from the chat page for a signed-in user, once an organization and an
// active service are confirmed, in that order. Each gate can suspend, so the page is checked again
// before the next step. The scanner hands its bytes back through a callback that calls
// recognizeWith, a free coroutine with by-value parameters: pointer and bytes live in its own
// frame and do not depend on the lambda that started it.
QCoro::Task<ObjectRecognitionResult> recognizeWith(QPointer<ChatService> service, QByteArray bytes, QString mimeType,
                                                   QString locale) {
  if (!service) throw std::runtime_error("The chat service is gone");
  ObjectRecognitionResult result =
      co_await service->recognizeObject(std::move(bytes), std::move(mimeType), std::move(locale));
  co_return result;
}

}  // namespace

QCoro::Task<void> ChatPage::scanObject() {
  if (disposed_) co_return;
  QPointer<ChatPage> self(this);
  if (!values_.authSession || !values_.authSession->isSignedIn()) {
    co_await showLoginRequired();
    co_return;
  }
  const bool organizationReady = co_await ensureOrganizationReady();
  if (!organizationReady || !self || disposed_) co_return;
  const bool serviceActive = co_await ensureActiveService();
  if (!serviceActive || !self || disposed_) co_return;
  QPointer<ChatService> service(values_.chatService);
  RecognizeObject recognize = [service](QByteArray bytes, QString mimeType, QString locale) {
    return recognizeWith(service, std::move(bytes), std::move(mimeType), std::move(locale));
  };
  CameraFacility& cameras = options_.cameras ? *options_.cameras : CameraFacility::system();
  bool failed = false;
  try {
    co_await showObjectScanner(this, std::move(recognize), cameras, options_.lifecycle);
  } catch (...) {
    failed = true;
  }
  // The local flag is read first; the page may have been destroyed while the scanner was open, and
  // then nothing is left to show the error on.
  if (failed && self && !disposed_) {
    setInlineError(pickText(activeStrings(), u"Could not start the camera. Please try again.", u"无法启动摄像头，请稍后重试。"),
                   false);
  }
}

}  // namespace vorlix
