#pragma once

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix::test {

// JSON written in the test, parsed by the app's parser (key order as written).
inline Json json(const char* text) { return parseJson(QByteArray(text)); }

// Compares documents as the studio does: key order does not matter, 2 equals 2.0.
inline ::testing::AssertionResult sameJson(const Json& actual, const Json& expected) {
  if (tovaroSame(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  actual:   " << encodeJson(actual).toStdString()
                                       << "\n  expected: " << encodeJson(expected).toStdString();
}

// Runs `call` and returns the message of the FormatException it throws ("" when none).
template <typename Call>
QString formatFailure(Call&& call) {
  try {
    call();
  } catch (const FormatException& e) {
    return e.message();
  }
  return QString();
}

}  // namespace vorlix::test
