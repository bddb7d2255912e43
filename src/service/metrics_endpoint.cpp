#include "service/metrics_endpoint.h"

#include "metrics/metrics.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>

namespace th::service {

MetricsEndpoint::MetricsEndpoint(Render render)
    : render_(std::move(render))
{
}

MetricsEndpoint::~MetricsEndpoint() = default;

Result<quint16> MetricsEndpoint::listen(const ListenAddress& address)
{
    QHostAddress host(QHostAddress::Any);
    if (!address.host.isEmpty() && !host.setAddress(address.host))
        return Result<quint16>::failure(
            QStringLiteral("metrics address %1 is not an IP address").arg(address.host));
    server_ = std::make_unique<QHttpServer>();
    server_->route(QStringLiteral("/metrics"),
                   QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head, [this]() {
                       return QHttpServerResponse(QByteArray(metrics::kContentType), render_());
                   });
    const quint16 port = server_->listen(host, address.port);
    if (port == 0) {
        server_.reset();
        return Result<quint16>::failure(
            QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(address.port));
    }
    return port;
}

} // namespace th::service
