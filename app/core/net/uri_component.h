#pragma once

#include <QString>

namespace vorlix {

// One value made safe to stand as a single component of a URL path or query: its UTF-8
// bytes percent-encoded with upper-case hexadecimal digits, except the ASCII letters and
// digits and - _ . ! ~ * ' ( ), which stay as they are. "/", "?", "#", "%" and blanks are
// always encoded, so an id from a server can never change the path it is placed in.
// (QUrl's own default set keeps other characters and is not used for ids.)
QString encodeUriComponent(const QString& value);

}  // namespace vorlix
