#pragma once

#include <QString>

namespace qv {

// Where the application's resources are: one directory holding "platform.json", "app-icon.png" and the
// engine program at "Distribution/QuorvelDistribution". The build puts it beside the console program.
class ResourceLocator {
public:
    explicit ResourceLocator(QString directory);
    // The directory of the running program (QCoreApplication must exist).
    static ResourceLocator application();

    const QString& directory() const { return directory_; }
    // The resource of this name and extension; it may not exist.
    QString resource(const QString& name, const QString& extension) const;
    QString platformResource() const { return resource("platform", "json"); }
    QString enginePath() const;

private:
    QString directory_;
};

} // namespace qv
