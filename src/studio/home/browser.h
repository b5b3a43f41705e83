#pragma once
// Opening the studio's address in the user's browser.

#include <functional>
#include <string_view>

namespace sorvani::home {

// Starts the desktop's handler for `address` (xdg-open, given the address as
// its one argument, no shell) and returns at once; what the handler prints
// is logged with the token masked. When it cannot be started, or ends with
// a failure status, one line goes to standard error: "  could not open a browser
// (<reason>); open the address above by hand", and `failed` is called (from
// another thread when the handler ended badly). The address itself is never
// printed here (it carries the token).
void open_in_browser(std::string_view address, std::function<void()> failed = {});

}  // namespace sorvani::home
