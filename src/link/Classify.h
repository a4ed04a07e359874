#pragma once

#include "link/LinkFailure.h"
#include "platform/room/MediaError.h"

#include <exception>

namespace qv {

// Maps any error that ended an attempt, or that the media room reported, to the failure the operator
// sees. Pure; every input maps to exactly one code.
LinkFailure classify(std::exception_ptr error);
// The same for a media-client error of this kind.
LinkFailure classify(MediaErrorKind kind);

} // namespace qv
