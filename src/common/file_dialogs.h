#pragma once

#include <QString>

namespace th {

/// Open and save dialogs. Production shows QFileDialog; tests return
/// prepared names. An empty result means the user cancelled.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QString getOpenFileName(const QString& caption, const QString& directory,
                                    const QString& filter) = 0;
    virtual QString getSaveFileName(const QString& caption, const QString& directory,
                                    const QString& filter) = 0;
};

} // namespace th
