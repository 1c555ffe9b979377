#include "update/HttpClient.h"

#include "platform/error.h"

namespace zumbrela {

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}
HttpClient::~HttpClient() = default;
QByteArray HttpClient::Get(const QString&) { throw Error("HTTP client not built yet"); }
void HttpClient::Disconnect() {}

}  // namespace zumbrela
