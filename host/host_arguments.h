#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vorlix {

// The sign-in callback prefixes of the prod, dev and qa builds, in the order they are tested.
inline constexpr const char* kSignInCallbackPrefixes[] = {
    "drevik://login-callback",
    "drevik-dev://login-callback",
    "drevik-qa://login-callback",
};

// One command-line argument as text: bytes that are not valid UTF-8 give the empty string, so
// they can never look like a sign-in callback.
QString argumentFromUtf8(const QByteArray& bytes);

// The process's arguments without the program name, in the order given. Read before the Qt
// application object exists, because that object consumes the options it knows.
QStringList readProcessArguments(int argc, char** argv);

// True when the list is exactly one argument that begins, byte for byte, with one of the
// sign-in callback prefixes. Anything may follow the prefix.
bool isSignInCallbackArgument(const QStringList& arguments);

}  // namespace vorlix
