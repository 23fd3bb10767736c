#pragma once

namespace kalmira {

// Ends the process with `status` after flushing standard I/O, without running static destructors
// or atexit handlers: threads that are still working (a TLS read, an unpacking) would otherwise
// meet their libraries' state torn down under them.
[[noreturn]] void end_process_now(int status);

}  // namespace kalmira
