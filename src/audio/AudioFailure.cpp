#include "audio/AudioFailure.h"
