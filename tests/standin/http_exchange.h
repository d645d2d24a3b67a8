/*
 * Sends a request with the given method, headers and body, waits up to ten seconds for the reply,
 * and copies its status, error, headers and body into plain values that outlive the reply object.
 */
#pragma once
// One HTTP exchange through the real Qt network stack, waited for with the event loop.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include "tests/support/test_helpers.h"

namespace vorlix::test {

struct HttpResult {
  // Stays 0 when no HTTP response arrived, because the missing attribute converts to 0.
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;

  nlohmann::ordered_json json() const {
    // With exceptions off, a body that isn't JSON, an empty one included, gives a discarded value
    // instead of a throw.
    return nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  }
  QByteArray header(const QByteArray& name) const {
    for (const auto& h : headers) {
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
  }
};

inline HttpResult exchange(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url,
                           const QList<QPair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {}) {
  QNetworkRequest request(url);
  // Redirects aren't followed, so a 3xx status and its headers reach the test as they are.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  for (const auto& h : headers) request.setRawHeader(h.first, h.second);
  QNetworkReply* reply = network.sendCustomRequest(request, method, body);
  waitUntil([reply] { return reply->isFinished(); }, 10000);
  HttpResult result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result.error = reply->error();
  result.body = reply->readAll();
  result.headers = reply->rawHeaderPairs();
  delete reply;
  return result;
}

}  // namespace vorlix::test
