#pragma once
// Libraries of the app that are opened on first use instead of linked: each brings a stack that
// only some pages need (Qt Multimedia, the voice room's GStreamer, WebRTC and protobuf), and
// linking them made every start load and relocate a hundred libraries before the first frame.
// Each module sits beside the app library.

#include <QFunctionPointer>

namespace vorlix {

// The function `symbol` of the module `name` ("vorlix_media" for libvorlix_media.so), opened
// the first time it is asked for; null (and a diagnostic) when the module or the function is
// missing.
QFunctionPointer resolveAppModuleFunction(const char* name, const char* symbol);

}  // namespace vorlix
