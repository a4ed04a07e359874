/*
 * Builds resource paths by joining names onto one directory with QDir::filePath. Nothing here
 * checks that a path exists.
 */
#include "link/ResourceLocator.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

namespace qv {

ResourceLocator::ResourceLocator(QString directory) : directory_(std::move(directory)) {}

ResourceLocator ResourceLocator::application() { return ResourceLocator(QCoreApplication::applicationDirPath()); }

QString ResourceLocator::resource(const QString& name, const QString& extension) const {
    // The name "platform" with the extension "json" gives "<directory>/platform.json".
    return QDir(directory_).filePath(name + "." + extension);
}

QString ResourceLocator::enginePath() const { return QDir(directory_).filePath("Distribution/QuorvelDistribution"); }

} // namespace qv
