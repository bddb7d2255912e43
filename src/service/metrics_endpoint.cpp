/*
 * Serves the rendered metrics text over HTTP at /metrics for GET and HEAD, building the body
 * afresh for each request. listen parses the address, sets up the route and returns the port in
 * use, or a failure text.
 */
#include "service/metrics_endpoint.h"

#include "metrics/metrics.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace th::service {

MetricsEndpoint::MetricsEndpoint(Render render)
    : render_(std::move(render))
{
}

MetricsEndpoint::~MetricsEndpoint() = default;

Result<quint16> MetricsEndpoint::listen(const ListenAddress& address)
{
    // An empty host means every address; anything else must parse as an IP address, not a host
    // name.
    QHostAddress host(QHostAddress::Any);
    if (!address.host.isEmpty() && !host.setAddress(address.host))
        return Result<quint16>::failure(
            QStringLiteral("metrics address %1 is not an IP address").arg(address.host));
    // Each call builds a new server, which replaces any server made before.
    server_ = std::make_unique<QHttpServer>();
    // Qt HTTP Server 6.4 sends the body on HEAD too; the responder lets HEAD
    // get the headers (with the length the body would have) and no body.
    server_->route(QStringLiteral("/metrics"),
                   QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head,
                   [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                       // Rendered even for HEAD, because the Content-Length header needs the
                       // body's size.
                       const QByteArray body = render_();
                       if (request.method() != QHttpServerRequest::Method::Head) {
                           responder.write(body, QByteArray(metrics::kContentType));
                           return;
                       }
                       responder.writeStatusLine();
                       responder.writeHeader("Content-Type", metrics::kContentType);
                       responder.writeHeader("Content-Length", QByteArray::number(body.size()));
                       responder.writeBody(QByteArray());
                   });
    // The port actually bound comes back, which matters when the requested port is 0; 0 means
    // failure.
    const quint16 port = server_->listen(host, address.port);
    if (port == 0) {
        // Dropped so that no server is left half set up after a failed listen.
        server_.reset();
        return Result<quint16>::failure(
            QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(address.port));
    }
    return port;
}

} // namespace th::service
