#pragma once

namespace th::service {

/// The program: options, then the monitor until SIGTERM or SIGINT (exit
/// 0); bad options exit 2 with one line on stderr.
int serviceMain(int argc, char** argv);

} // namespace th::service
