#pragma once

#include <QMetaType>

#include <string>
#include <vector>

namespace qv {

// One camera offered to the operator, identified by id.
struct VideoDevice {
    std::string id;
    std::string name;
    friend bool operator==(const VideoDevice&, const VideoDevice&) = default;
};

} // namespace qv

Q_DECLARE_METATYPE(qv::VideoDevice)
Q_DECLARE_METATYPE(std::vector<qv::VideoDevice>)
