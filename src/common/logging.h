#pragma once

#include <QLoggingCategory>

// Diagnostic categories, all off below warning level by default. A trace of
// the SCSI traffic for a bug report:
//   QT_LOGGING_RULES="twinharbor.scsi.debug=true" twinharbor ...
Q_DECLARE_LOGGING_CATEGORY(lcScsi)
Q_DECLARE_LOGGING_CATEGORY(lcPoll)
Q_DECLARE_LOGGING_CATEGORY(lcMail)
Q_DECLARE_LOGGING_CATEGORY(lcSim)
Q_DECLARE_LOGGING_CATEGORY(lcEventLog)
