#pragma once

#include "service/service_options.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QHttpServer;

namespace th::service {

/// GET /metrics (and HEAD) through Qt HTTP Server, rendered from the last
/// poll's snapshot: a scrape never waits for a poll nor starts one. Other
/// paths and methods get 404.
class MetricsEndpoint {
public:
    using Render = std::function<QByteArray()>;
    explicit MetricsEndpoint(Render render);
    ~MetricsEndpoint();

    /// The port listened on (the one asked for, or a free one for port 0);
    /// an error text when the address is not an IP address or is taken.
    Result<quint16> listen(const ListenAddress& address);

private:
    Render render_;
    std::unique_ptr<QHttpServer> server_;
};

} // namespace th::service
