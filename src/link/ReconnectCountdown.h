#pragma once

namespace qv {

// The flag shared by the reconnect countdown and the "Riconnetti ora" button; main thread only.
// The link holds the current one through a shared_ptr and makes a fresh one for every countdown.
class ReconnectCountdown {
public:
    bool immediate = false;
};

} // namespace qv
