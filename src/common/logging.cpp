/*
 * Defines the five diagnostic categories; each reports only warnings and worse until logging rules
 * enable more.
 */
#include "common/logging.h"

Q_LOGGING_CATEGORY(lcScsi, "twinharbor.scsi", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPoll, "twinharbor.poll", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMail, "twinharbor.mail", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSim, "twinharbor.sim", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEventLog, "twinharbor.eventlog", QtWarningMsg)
